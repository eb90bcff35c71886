// The satellite and radar loop products, built on the display list from
// configuration records and the pictures of a clips folder: a base map,
// optional city names with locator dots, one band-map layer per picture and
// a top layer with borders, overlay and a "not available" text when there is
// no picture.
#pragma once

// Builds the loop of pszSatRad ("sat" or "rad") for map iMapNumber (1 or 2)
// on _MainEventList, which the caller has locked, emptied and whose drawing
// frame it has made current. Returns the loop's length in fields, or 0 when
// a required record is missing (nothing is built then). Lists the clips
// folder, deleting expired pictures and those beyond the loop's count, and
// writes the validity record "l_<pszSatRad>001a_valid".
int SatRadMaps(char* pszSatRad, int iMapNumber);
