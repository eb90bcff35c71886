/*
 * Turns the command line into an OlderOptions record and a result telling the caller to run, to
 * stop after the help text, or to give up. ReadOlderOptions scans once from left to right, so
 * later options overwrite what earlier ones stored. Text arguments go through _Copy, which checks
 * them against the size of their field, and an overlong one ends the scan. The -p words are looked
 * up in a table that gives the run mode and the line to print.
 */
#include "engine/older/OlderOptions.h"

#include "engine/core/EngineOptions.h"
#include "engine/base/EngineTrace.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace older {

namespace {

// These 28 entries follow the heading that PrintOlderHelp prints, which makes 29 lines. The words
// usradar, usex, lp, t and lav and the options -c and -R are accepted without being listed.
const char* const k_aszHelp[] = {
    "options can be overridden by a product      ",
    "implimentation.                             ",
    " -v [cmd]        = no video in.             ",
    "                 =   n  - video out only.   ",
    "                 =   x  - no video.         ",
    " -p [product]    = run specific product.    ",
    "                 =                          ",
    "                 =   us -  US Local.        ",
    "                 =   usr - US Render.       ",
    "                 =   la - Latin America.    ",
    " -m [moviefile]  = play a movie.            ",
    "                        - filename          ",
    " -r [moviefile]  = prerender a movie.       ",
    "                       - filename           ",
    " -l [location]   = run local radar          ",
    "                       - radar location     ",
    " -u [prefix]     = make uncompressed movie  ",
    "                       -  movie prefix      ",
    "                          XXX.0000.sgi      ",
    " -f [count]      = set field count          ",
    "                       - count = frames     ",
    " -d [dif token]  = run dif embedded product ",
    "                       - c dif entry        ",
    " -w [dif token]  = run dif embedded flavor  ",
    "                       - c dif entry        ",
    " -h              = help screen              ",
    " -i              = file descriptor from ymr.",
    " -n              = name from ymr.           ",
};

// The -p words, their products and lines.
struct ProductWord {
    const char* pszWord;
    int iProduct;
    const char* pszLine;
};
// Words are compared whole, so "us" does not match "usr", and as they all differ at most one entry
// applies. "lp" and "la" print the same line but choose different run modes, 5 and 7.
const ProductWord k_aProducts[] = {
    {"us", k_iUS, "  |Product US.\n"},
    {"usr", k_iUSCurrentConditions, "  |Product US Current Conditions.\n"},
    {"usradar", k_iUSRadar, "  |Product US Radar.\n"},
    {"usex", k_iUSExtended, "  |Product US Extended.\n"},
    {"lp", k_iLatinLocal, "  |Product LATIN.\n"},
    {"la", k_iLatin, "  |Product LATIN.\n"},
    {"t", k_iTestCode, "  |Product TEST CODE.\n"},
    {"lav", k_iLatinLive, "  |Product LATIN LIVE.\n"},
};

// N is deduced from the array, so the default limit leaves one character for the terminator:
// szRadarLocation[4] takes at most 3. -w passes its own limit of (254 - 6) / 2 = 124, far below
// what its 2048-character field could hold.
template <size_t N>
bool _Copy(char (&field)[N], const char* pszText, char cOption, size_t limit = N - 1)
{
    return CopyOptionText(field, limit, pszText, cOption);
}

}  // namespace

void PrintOlderHelp()
{
    engine::Trace("  |Command line options - all of the below     ");
    for (const char* pszLine : k_aszHelp)
        engine::Trace("\n  |%s", pszLine);
    engine::Trace("\n\n");
}

OlderOptionsResult ReadOlderOptions(int argc, char** argv, OlderOptions& options)
{
    // getopt keeps its position in this global; setting it back makes a repeated call start at the
    // first argument again.
    optind = 1;
    int c = 0;
    // A letter followed by a colon takes its argument through optarg. An unknown letter or a
    // missing argument comes back as '?', which the default case skips, so the scan goes on.
    while ((c = getopt(argc, argv, "Rhp:v:m:r:l:u:f:c:d:i:n:w:")) != -1) {
        switch (c) {
        case 'R': options.iProduct = k_iRenderInstance; break;
        case 'h': PrintOlderHelp(); return OlderOptionsResult::Help;
        case 'p':
            // An unknown word matches nothing: the product stays as it was and no line is printed.
            for (const ProductWord& word : k_aProducts)
                if (std::strcmp(optarg, word.pszWord) == 0) {
                    options.iProduct = word.iProduct;
                    engine::Trace("%s", word.pszLine);
                }
            break;
        case 'v': ReadVideoOption(optarg, options.iVideoFlag); break;
        case 'm':
        case 'r':
        case 'c':
            // The three options share one name field, so with several of them the last name and
            // the last mode win together. A refused name returns before the product is changed.
            if (!_Copy(options.szMovieName, optarg, static_cast<char>(c)))
                return OlderOptionsResult::Refused;
            options.iProduct = c == 'm' ? k_iPlayMovie : c == 'r' ? k_iRenderMovie : k_iCapture;
            engine::Trace("  |%s - %s\n", c == 'm' ? "Playing" : c == 'r' ? "Rendering" : "Capturing", optarg);
            break;
        case 'l':
            if (!_Copy(options.szRadarLocation, optarg, 'l'))
                return OlderOptionsResult::Refused;
            options.iProduct = k_iLatinLocal;
            break;
        case 'u':
            if (!_Copy(options.szMoviePrefix, optarg, 'u'))
                return OlderOptionsResult::Refused;
            options.iProduct = k_iUncompressed;
            break;
        // Text that does not start with a number gives 0, the same value as leaving the option
        // out.
        case 'f': options.iFieldCount = std::atoi(optarg); break;
        case 'd':
            if (!_Copy(options.szDIFString, optarg, 'd'))
                return OlderOptionsResult::Refused;
            // With "-r out -d X" the run stays a recording (10) and X names the product to record.
            // "-d X -r out" ends the same way, because -r then overwrites 13 with 10.
            if (options.iProduct != k_iRenderMovie)
                options.iProduct = k_iDIFProduct;
            break;
        case 'w':
            // Shares the text field with -d but replaces the product without a condition, so -w
            // after -r turns a recording into a flavour loop.
            if (!_Copy(options.szDIFString, optarg, 'w', k_iMaxFlavorName))
                return OlderOptionsResult::Refused;
            options.iProduct = k_iFlavorLoop;
            engine::Trace("  |Product Flavor Loop.\n");
            break;
        case 'i':
            if (!_Copy(options.szFileDescriptor, optarg, 'i'))
                return OlderOptionsResult::Refused;
            break;
        case 'n':
            if (!_Copy(options.szEngineName, optarg, 'n'))
                return OlderOptionsResult::Refused;
            break;
        default: break;
        }
    }
    return OlderOptionsResult::Run;
}

}  // namespace older
