// The numbers the unit reads from records, each with its range: the one
// table of them. A record's number is read only through its row here
// (RecordValue, RecordInt), never by a bare conversion of its text, so no
// value in a record (an infinity, NaN, a number past int, 250 digits) can
// wrap an int, make a cast undefined or keep a program busy for days. A
// record outside its range is held to the nearer end: records are settings
// that the feed delivers, and a setting held keeps the unit on air.
//
// A row names one record, or a family of them by a pattern as fnmatch reads
// it. The ranges take every value the unit's stored records use. The style
// records' fields have their ranges in the product styler's option table.
//
// Each record has one row: no two rows of k_RecordNumbers match one name
// (the table's unit test holds this), so a record is read the same way by
// every program. The rows of the records a page's filters name, any record
// at all, are k_AnyRecordNumbers, apart from the named rows. The table tool
// (tools/tables) prints both, and the end-to-end test of extreme values
// walks every row it prints.
#pragma once

#include "foundation/core/NumberText.h"

#include <string>
#include <string_view>

namespace vek {

struct RecordNumber {
    const char* pszName;  // the record, or a pattern of its family
    NumberRange range;
    bool bInteger;  // read as atoi reads it (its integer part), else as atof
};

// The record's value read under its row: finite and within the row's range.
double RecordValue(const RecordNumber& row, std::string_view text);
// The same for a row whose range lies within int.
int RecordInt(const RecordNumber& row, std::string_view text);
// The record's value under a row that refuses what lies outside it (its
// range within int): false, iValue untouched, for a value refused.
bool RecordIntTaken(const RecordNumber& row, std::string_view text, int& iValue);
// A flavor's count, length or start as the engine's LOAD reads it: the whole
// text one number (an empty text 0) within the row's range, its integer
// part taken (the row's range within int). k_Ok sets iValue; a refusal leaves
// it untouched and tells why.
NumberRead RecordWholeInt(const RecordNumber& row, std::string_view text, int& iValue);
// The same as RecordInt, or false (iValue untouched) for a text with no
// number at its start, where a missing number means "no setting" rather
// than 0.
bool RecordIntGiven(const RecordNumber& row, std::string_view text, int& iValue);

// clang-format off
// Hours (fractions allowed) and seconds since 1970 (stamps).
inline constexpr RecordNumber k_rnAllowedExpiryHours{"c_maximum_allowed_expiration_time", {0, 87600, NumberOutside::k_Held}, false};
inline constexpr RecordNumber k_rnMovieExpiryHours{"*_movie_expires_in", {0, 87600, NumberOutside::k_Held}, false};
inline constexpr RecordNumber k_rnFramesExpiryHours{"c_*_frames_expires_in", {0, 87600, NumberOutside::k_Held}, false};
inline constexpr RecordNumber k_rnLoopImageStamp{"loc_0000000_last_*_stamp", {0, 4294967295.0, NumberOutside::k_Held}, false};
inline constexpr RecordNumber k_rnNextExpireStamp{"l_*_next_expire_stamp", {0, 4294967295.0, NumberOutside::k_Held}, false};
inline constexpr RecordNumber k_rnLastRenderStamp{"l_*_last_rend_stamp", {0, 4294967295.0, NumberOutside::k_Held}, true};

// The bulletin crawl: rates, counts and lengths (groups and counties as the
// bulletin store keys them, "gGG_cSS" with counties 0 to 31).
inline constexpr RecordNumber k_rnCrawlPixelRate{"c_warning_crawl_pixel_rate", {0, 720, NumberOutside::k_Held}, true};
inline constexpr RecordNumber k_rnBulletinChars{"c_mcb_max_total_bul_chars", {0, 1000000, NumberOutside::k_Held}, true};
inline constexpr RecordNumber k_rnBulletinRepeats{"c_mcb_max_display_repeat_count", {0, 99, NumberOutside::k_Held}, true};
inline constexpr RecordNumber k_rnBulletinCounties{"c_mcb_sec_county_count", {0, 31, NumberOutside::k_Held}, true};
inline constexpr RecordNumber k_rnBulletinGroups{"c_mcb_max_group_count", {0, 99, NumberOutside::k_Held}, true};
inline constexpr RecordNumber k_rnBulletinSlots{"c_mcb_max_display_slots", {0, 99, NumberOutside::k_Held}, true};

// The satellite and radar loops: fields, frames, sizes and places in pixels,
// cities ("s_%03d..." numbers them from 1 to 999) and the text layers' bits.
// A loop's fields a picture and frames are held to the longest time line
// (2^28 fields, over 100 days), far above any real loop: the recording is
// bounded by the time line and the disk, and the loop's reader reports a
// value it held.
inline constexpr int k_iLoopLengthCap = 1 << 28;
inline constexpr RecordNumber k_rnLoopFieldsPerImage{"c_*_map_[0-9][0-9]_vfpi", {0, k_iLoopLengthCap, NumberOutside::k_Held}, true};
inline constexpr RecordNumber k_rnLoopFrames{"c_*_num_frames", {0, k_iLoopLengthCap, NumberOutside::k_Held}, true};
inline constexpr RecordNumber k_rnLoopImages{"c_*_num_images", {0, 3600, NumberOutside::k_Held}, true};
inline constexpr RecordNumber k_rnLoopProductSize{"c_*_product_[wh]*", {0, 8192, NumberOutside::k_Held}, true};
inline constexpr RecordNumber k_rnLoopCutSize{"c_*_cut_[wh]*", {0, 8192, NumberOutside::k_Held}, true};
// The centres are those of the band map each picture is shown through: its
// drawing range, and a value outside refuses the loop (it is built from no
// centre, reported), as the band map's own style fields refuse the LOAD.
inline constexpr NumberRange k_BandMapPlace{-32768, 32767, NumberOutside::k_Refused};
inline constexpr RecordNumber k_rnLoopCenter{"c_*_map_[0-9][0-9]_*center_[xy]", k_BandMapPlace, true};
inline constexpr RecordNumber k_rnLoopCities{"c_*_map_[0-9][0-9]_interested", {0, 999, NumberOutside::k_Held}, true};
inline constexpr RecordNumber k_rnLoopTextOnTop{"c_sat_rad_text_on_top", {0, 3, NumberOutside::k_Held}, true};
inline constexpr RecordNumber k_rnCityOffset{"s_[0-9][0-9][0-9]*_map_[0-9][0-9]_*_offset_[xy]", {-8192, 8192, NumberOutside::k_Held}, true};

// The update daemon's loop images: how opaque they are made, in percent.
inline constexpr RecordNumber k_rnPercentOpaque{"c_*_percent_opaque", {0, 100, NumberOutside::k_Held}, true};

// The controller's movie links.
inline constexpr RecordNumber k_rnMovieLinks{"c_mov_interested", {0, 999, NumberOutside::k_Held}, true};

// The controller, the update daemon, the ad tags and the feed receiver.
// Hours an ad tag lives (fractions allowed).
inline constexpr RecordNumber k_rnAdTagExpiryHours{"c_adtag_expires_in", {0, 87600, NumberOutside::k_Held}, false};
// The first forecast day's weekday: any int, the day is taken modulo 7.
inline constexpr RecordNumber k_rnForecastDay{"s_001mf_day_00_name", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true};
// The time (hhmm) the forecast period shifts: -1 lies before every time of day, 2400 after.
inline constexpr RecordNumber k_rnForecastShiftTime{"*forecast_shift_time", {-1, 2400, NumberOutside::k_Held}, true};
// When the low temperatures expire: the window's ends (hhmm; -1 and 2400 are
// no time) and the hour (-1 and 24 are no hour), so nothing expires.
inline constexpr RecordNumber k_rnLowTempExpireWindow{"c_ex_temp_low_exp_*", {-1, 2400, NumberOutside::k_Held}, true};
inline constexpr RecordNumber k_rnLowTempExpireHour{"c_ex_temp_low_expire_time", {-1, 24, NumberOutside::k_Held}, true};
// The unit's place and its cities' (loc_<city>_lat, ...) in degrees.
inline constexpr RecordNumber k_rnLatitude{"*_lat", {-90, 90, NumberOutside::k_Held}, false};
inline constexpr RecordNumber k_rnLongitude{"*_lon", {-180, 180, NumberOutside::k_Held}, false};
// How often the display engine is loaded again before it is restarted.
inline constexpr RecordNumber k_rnDisplayReloads{"c_dovrik_reloads", {0, 1000000, NumberOutside::k_Held}, true};
// How long (seconds) the controller waits for the display engine's reply: a
// wait of no positive number would fail every reply at once, and two failed
// replies reboot the machine, so it is refused and the default kept.
inline constexpr RecordNumber k_rnDisplayWait{"LOCAL_max_dovrik_wait", {1, 2147483647, NumberOutside::k_Refused}, true};
// The console forecast's page: lines and margins in pixels.
inline constexpr RecordNumber k_rnPageLines{"loc_00000_lines_per_page", {1, 10000, NumberOutside::k_Held}, true};
inline constexpr RecordNumber k_rnPageMargin{"loc_00000_*_margin", {-8192, 8192, NumberOutside::k_Held}, true};
// The feed receiver's limits: a value outside is refused and the default kept.
inline constexpr RecordNumber k_rnFeedAge{"c_max_*_age", {-2147483648.0, 2147483647, NumberOutside::k_Refused}, true};
inline constexpr RecordNumber k_rnFeedBytes{"c_max_*_bytes", {512, 2147483647, NumberOutside::k_Refused}, true};

// The engine's derived records: the almanac, the tides, the forecast's
// today/tomorrow indicator and the ski rotation.
// The almanac's station lists: each count numbers its stations' records
// "s_%03d<suffix>" from 1 to 999 (the regional maps' lists,
// c_ro_map_NN_interested, are the loops' k_rnLoopCities).
inline constexpr RecordNumber k_rnLocalStations{"c_lo_interested", {0, 999, NumberOutside::k_Held}, true};
inline constexpr RecordNumber k_rnParStations{"c_par_interested", {0, 999, NumberOutside::k_Held}, true};
inline constexpr RecordNumber k_rnAlmanacStations{"c_alm_interested", {0, 999, NumberOutside::k_Held}, true};
// Minutes added to now for the almanac's reference date: a day either way.
inline constexpr RecordNumber k_rnAlmanacOffset{"c_alm_time_offset", {-1440, 1440, NumberOutside::k_Held}, true};
// Whether the day-flag records are written: any int, nonzero writes them.
inline constexpr RecordNumber k_rnDayFlagOn{"c_calc_day_flag", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true};
// The clock style of the almanac's and the events' times: any int, 1 and 3
// are the 24- and 12-hour clocks without a suffix, the rest with am/pm.
inline constexpr RecordNumber k_rnClockStyle{"c_alm_time_type", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true};
// Tide stations ("loc_0000000_ti_station_%02d_id" numbers them in two digits).
inline constexpr RecordNumber k_rnTideStations{"c_ti_interested", {0, 99, NumberOutside::k_Held}, true};
// A predicted tide's height, wide enough for any water level in any unit.
inline constexpr RecordNumber k_rnTideHeight{"loc_*_ti_height[1-8]", {-100000, 100000, NumberOutside::k_Held}, false};
// Extended-forecast sites ("s_%03d" numbers them from 1 to 999) and a
// site's first weekday (any int; only today's weekday expires anything).
inline constexpr RecordNumber k_rnForecastSites{"c_ex_interested", {0, 999, NumberOutside::k_Held}, true};
inline constexpr RecordNumber k_rnSiteFirstDay{"s_[0-9][0-9][0-9]ex_day_00_name", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true};
// The today/tomorrow indicator as last written (10, 11 or a weekday): any
// int, compared with the new one.
inline constexpr RecordNumber k_rnTodayTomorrow{"s_001mf_today_tomorrow", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true};
// The ski rotation's place in a list of resort codes: a record holds at most
// 1024 codes.
inline constexpr RecordNumber k_rnSkiPosition{"l_ski_lastdisplay_rescode_num_*", {0, 1024, NumberOutside::k_Held}, true};

// The pages' field queries: whether a field is converted to metric units,
// whether the regional forecast has moved on a day (both set only by 1) and
// whether it is day at a site (any but 0): any int.
inline constexpr RecordNumber k_rnConversionOn{"rule_*_conv_set", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true};
inline constexpr RecordNumber k_rnForecastPeriod{"loc_00000_forecast_period", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true};
inline constexpr RecordNumber k_rnSiteDayFlag{"loc_*_day_flag", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true};

// The engine's resolver, its flavors' time line, the older pages' tide
// writer and the stored bulletins.
// The records a page's filters name (any record, so these rows are not in
// k_RecordNumbers): a conversion record's type
// (any int; a type without a conversion leaves the value), the weekday of a
// time text (0 Sunday to 6 Saturday), the ends of a range record and the
// value a range is checked on (times hhmm, dates mmdd: any int), and the
// stamp of a time record or a time text's value (seconds since 1970).
inline constexpr RecordNumber k_rnConversionType{"*", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true};
inline constexpr RecordNumber k_rnFilterWeekday{"*", {0, 6, NumberOutside::k_Held}, true};
inline constexpr RecordNumber k_rnFilterRange{"*", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true};
inline constexpr RecordNumber k_rnFilterStamp{"*", {0, 4294967295.0, NumberOutside::k_Held}, true};
// The integers NullIfAnyGreater compares, and the flags of DayNight (1 is
// day) and of an automated audio effect's record (any but 0 plays it): any
// int. The value a bar effect shows (its text, often a record's value
// resolved into it): any int.
inline constexpr RecordNumber k_rnFilterCompared{"*", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true};
inline constexpr RecordNumber k_rnAnyFlag{"*", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true};
inline constexpr RecordNumber k_rnBarValue{"*", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true};
// A value a filter or a field query takes as a number: every finite double;
// and one it converts to other units: far beyond any reading, so that every
// converted value stays within an int.
inline constexpr NumberRange k_AnyValue{-1.7976931348623157e308, 1.7976931348623157e308, NumberOutside::k_Refused};
inline constexpr NumberRange k_ConvertedValue{-1e7, 1e7, NumberOutside::k_Refused};
// A flavor's lengths and starts (seconds), its slot counts and the frame rate
// it is laid at: a value outside refuses the flavor's LOAD. The lengths are
// those of the controller's sequence pages too (c_<flavor>_<section>_duration_NN):
// at most a day, and a page whose length lies outside is given none.
inline constexpr RecordNumber k_rnFlavorLength{"c_*_duration*", {0, 86400, NumberOutside::k_Refused}, false};
inline constexpr RecordNumber k_rnFlavorStart{"c_*_start", {-1e9, 1e9, NumberOutside::k_Refused}, false};
// The slot counts are the bulletin crawl's (c_PERM_product_num) too.
inline constexpr RecordNumber k_rnFlavorSlots{"c_*_num", {0, 1000, NumberOutside::k_Refused}, false};
// The sensor pages a sequence turns through (c_<flavor>_sensor_NN): a
// flavor's slots, and a count beyond them holds to them.
inline constexpr RecordNumber k_rnSequenceSensors{"c_*_num_sensors", {0, 1000, NumberOutside::k_Held}, true};
// The forecast pages the console pager lists (loc_00000_36f_text_page_NN,
// two digits).
inline constexpr RecordNumber k_rnStoredPages{"loc_00000_36f_num_pages", {0, 99, NumberOutside::k_Held}, true};
// The frame rate, read by the render passes as well (a rate refused there
// leaves theirs).
inline constexpr RecordNumber k_rnVideoFrameRate{"c_video_frame_rate", {0, 1000, NumberOutside::k_Refused}, false};
// Whether a product's page can expire, and whether it is valid now (set by
// the bulletin scheduler, or a link to a bulletin's): any int, only 1 sets a
// flag. The validity row holds every page's flag "l_<page>_valid" too (the
// page's audio plays while it is not 0; "l_001cc_pri_valid" chooses the
// primary audio of that page).
inline constexpr RecordNumber k_rnPageCanExpire{"l_*_page_can_expire", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true};
inline constexpr RecordNumber k_rnPageIsValid{"l_*_valid", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true};
// A tide station's raw events: the weekday of each and its height, and the
// hour and minutes of its time text ("H:MM", at most eight digits each, any
// int: checked against the clock once read).
inline constexpr RecordNumber k_rnTideDay{"loc_*_ti_day[1-8]", {0, 6, NumberOutside::k_Held}, true};
inline constexpr RecordNumber k_rnRawTideHeight{"loc_*_raw_*_tide[1-4]_height", {-100000, 100000, NumberOutside::k_Held}, false};
inline constexpr RecordNumber k_rnRawTideClock{"loc_*_raw_*_tide[1-4]_time", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true};
// When a stored bulletin came in.
inline constexpr RecordNumber k_rnBulletinStamp{"l_bulletin_g*_c*_last_stamp", {0, 4294967295.0, NumberOutside::k_Held}, true};
// A stored bulletin's priority and valid time, compared with a new one's:
// any int.
inline constexpr RecordNumber k_rnBulletinPriority{"l_bulletin_g*_c*_priority", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true};
inline constexpr RecordNumber k_rnBulletinValidTime{"l_bulletin_g*_c*_valid_time", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true};
// The clock of a bulletin's times: any int, only 1 is the 24-hour clock.
inline constexpr RecordNumber k_rnBulletinClock{"c_clock_time_type", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true};

// The engine's waits, tag trims and page audio.
// The waits before a RUN and of the LCOM pulse, in ticks of 10 ms: no longer
// than the longest time line (k_iLoopLengthCap frames at 29.97 a second); a
// wait of 0 or less is none.
inline constexpr RecordNumber k_rnWaitTicks{"c_*_delay_ticks", {-2147483648.0, static_cast<int>(k_iLoopLengthCap / 29.97 * 100), NumberOutside::k_Held}, true};
// Frames cut from the end of a tag flavor (c_tag_trim_count, or a tag's
// own): any int, a count not below the flavor's length cuts nothing.
inline constexpr RecordNumber k_rnTagTrim{"*_tag_trim_count", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true};
// The lengths in seconds of a page's audio presentations (each number of the
// list "aa_<page>_durations"): any int, 0 is none.
inline constexpr RecordNumber k_rnAudioDurations{"aa_*_durations", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true};
// clang-format on

// Every row of a named record or family, and the rows of any record.
// clang-format off
inline constexpr const RecordNumber* k_RecordNumbers[] = {
    &k_rnAllowedExpiryHours,  &k_rnMovieExpiryHours,    &k_rnFramesExpiryHours,   &k_rnLoopImageStamp,
    &k_rnNextExpireStamp,     &k_rnLastRenderStamp,     &k_rnCrawlPixelRate,      &k_rnBulletinChars,
    &k_rnBulletinRepeats,     &k_rnBulletinCounties,    &k_rnBulletinGroups,      &k_rnBulletinSlots,
    &k_rnLoopFieldsPerImage,  &k_rnLoopFrames,          &k_rnLoopImages,          &k_rnLoopProductSize,
    &k_rnLoopCutSize,         &k_rnLoopCenter,          &k_rnLoopCities,          &k_rnLoopTextOnTop,
    &k_rnCityOffset,          &k_rnPercentOpaque,       &k_rnMovieLinks,          &k_rnAdTagExpiryHours,
    &k_rnForecastDay,         &k_rnForecastShiftTime,   &k_rnLowTempExpireWindow, &k_rnLowTempExpireHour,
    &k_rnLatitude,            &k_rnLongitude,           &k_rnDisplayReloads,      &k_rnPageLines,
    &k_rnPageMargin,          &k_rnFeedAge,             &k_rnFeedBytes,           &k_rnAlmanacOffset,
    &k_rnDayFlagOn,           &k_rnClockStyle,          &k_rnTideStations,        &k_rnTideHeight,
    &k_rnForecastSites,       &k_rnSiteFirstDay,        &k_rnTodayTomorrow,       &k_rnSkiPosition,
    &k_rnConversionOn,        &k_rnForecastPeriod,      &k_rnSiteDayFlag,         &k_rnFlavorLength,
    &k_rnFlavorStart,         &k_rnFlavorSlots,         &k_rnVideoFrameRate,      &k_rnPageCanExpire,
    &k_rnPageIsValid,         &k_rnTideDay,             &k_rnRawTideHeight,       &k_rnBulletinStamp,
    &k_rnBulletinPriority,    &k_rnBulletinValidTime,   &k_rnLocalStations,       &k_rnParStations,
    &k_rnAlmanacStations,     &k_rnRawTideClock,        &k_rnBulletinClock,       &k_rnWaitTicks,
    &k_rnTagTrim,             &k_rnAudioDurations,      &k_rnDisplayWait,         &k_rnSequenceSensors,
    &k_rnStoredPages,
};
// clang-format on
inline constexpr const RecordNumber* k_AnyRecordNumbers[] = {
    &k_rnConversionType, &k_rnFilterWeekday, &k_rnFilterRange, &k_rnFilterStamp,
    &k_rnFilterCompared, &k_rnAnyFlag,       &k_rnBarValue,
};

// The line that tells a record's value was held to its row's range ("<name>
// [<text>] is no number from <min> to <max>: <held> taken"); empty when the
// value lay within it.
std::string HeldNote(const RecordNumber& row, std::string_view name, std::string_view text);

}  // namespace vek
