// The rows of the table of record numbers (RecordNumbers.h), each written
// once, in groups by the programs that read them: VEK_RECORD_ROW(name,
// pattern, range, integer) is the row of a named record or family,
// VEK_ANY_ROW(...) a row of any record a page's filters or a rule name.
// RecordNumbers.h alone includes this list, once for each thing it makes of
// it (the rows, their names, the two tables), so it has no include guard.

// clang-format off
// Hours (fractions allowed) and seconds since 1970 (stamps).
VEK_RECORD_ROW(k_rnAllowedExpiryHours, "c_maximum_allowed_expiration_time", {0, 87600, NumberOutside::k_Held}, false)
VEK_RECORD_ROW(k_rnMovieExpiryHours, "*_movie_expires_in", {0, 87600, NumberOutside::k_Held}, false)
VEK_RECORD_ROW(k_rnFramesExpiryHours, "c_*_frames_expires_in", {0, 87600, NumberOutside::k_Held}, false)
VEK_RECORD_ROW(k_rnLoopImageStamp, "loc_0000000_last_*_stamp", {0, 4294967295.0, NumberOutside::k_Held}, false)
VEK_RECORD_ROW(k_rnNextExpireStamp, "l_*_next_expire_stamp", {0, 4294967295.0, NumberOutside::k_Held}, false)
VEK_RECORD_ROW(k_rnLastRenderStamp, "l_*_last_rend_stamp", {0, 4294967295.0, NumberOutside::k_Held}, true)

// The bulletin crawl: rates, counts and lengths (groups and counties as the
// bulletin store keys them, "gGG_cSS" with counties 0 to 31).
VEK_RECORD_ROW(k_rnCrawlPixelRate, "c_warning_crawl_pixel_rate", {0, 720, NumberOutside::k_Held}, true)
VEK_RECORD_ROW(k_rnBulletinChars, "c_mcb_max_total_bul_chars", {0, 1000000, NumberOutside::k_Held}, true)
VEK_RECORD_ROW(k_rnBulletinRepeats, "c_mcb_max_display_repeat_count", {0, 99, NumberOutside::k_Held}, true)
VEK_RECORD_ROW(k_rnBulletinCounties, "c_mcb_sec_county_count", {0, 31, NumberOutside::k_Held}, true)
VEK_RECORD_ROW(k_rnBulletinGroups, "c_mcb_max_group_count", {0, 99, NumberOutside::k_Held}, true)
VEK_RECORD_ROW(k_rnBulletinSlots, "c_mcb_max_display_slots", {0, 99, NumberOutside::k_Held}, true)

// The satellite and radar loops: fields, frames, sizes and places in pixels,
// cities ("s_%03d..." numbers them from 1 to 999) and the text layers' bits.
// A loop's fields a picture and frames are held to the longest time line
// (2^28 fields, over 100 days), far above any real loop: the recording is
// bounded by the time line and the disk, and the loop's reader reports a
// value it held.
VEK_RECORD_ROW(k_rnLoopFieldsPerImage, "c_*_map_[0-9][0-9]_vfpi", {0, k_iLoopLengthCap, NumberOutside::k_Held}, true)
VEK_RECORD_ROW(k_rnLoopFrames, "c_*_num_frames", {0, k_iLoopLengthCap, NumberOutside::k_Held}, true)
VEK_RECORD_ROW(k_rnLoopImages, "c_*_num_images", {0, 3600, NumberOutside::k_Held}, true)
VEK_RECORD_ROW(k_rnLoopProductSize, "c_*_product_[wh]*", {0, 8192, NumberOutside::k_Held}, true)
VEK_RECORD_ROW(k_rnLoopCutSize, "c_*_cut_[wh]*", {0, 8192, NumberOutside::k_Held}, true)
// The centres are those of the band map each picture is shown through: its
// drawing range, and a value outside refuses the loop (it is built from no
// centre, reported), as the band map's own style fields refuse the LOAD.
VEK_RECORD_ROW(k_rnLoopCenter, "c_*_map_[0-9][0-9]_*center_[xy]", {-32768, 32767, NumberOutside::k_Refused}, true)
VEK_RECORD_ROW(k_rnLoopCities, "c_*_map_[0-9][0-9]_interested", {0, 999, NumberOutside::k_Held}, true)
VEK_RECORD_ROW(k_rnLoopTextOnTop, "c_sat_rad_text_on_top", {0, 3, NumberOutside::k_Held}, true)
VEK_RECORD_ROW(k_rnCityOffset, "s_[0-9][0-9][0-9]*_map_[0-9][0-9]_*_offset_[xy]", {-8192, 8192, NumberOutside::k_Held}, true)

// The update daemon's loop images: how opaque they are made, in percent.
VEK_RECORD_ROW(k_rnPercentOpaque, "c_*_percent_opaque", {0, 100, NumberOutside::k_Held}, true)

// The controller's movie links.
VEK_RECORD_ROW(k_rnMovieLinks, "c_mov_interested", {0, 999, NumberOutside::k_Held}, true)

// The controller, the update daemon, the ad tags and the feed receiver.
// Hours an ad tag lives (fractions allowed).
VEK_RECORD_ROW(k_rnAdTagExpiryHours, "c_adtag_expires_in", {0, 87600, NumberOutside::k_Held}, false)
// The first forecast day's weekday: any int, the day is taken modulo 7.
VEK_RECORD_ROW(k_rnForecastDay, "s_001mf_day_00_name", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true)
// The time (hhmm) the forecast period shifts: -1 lies before every time of day, 2400 after.
VEK_RECORD_ROW(k_rnForecastShiftTime, "*forecast_shift_time", {-1, 2400, NumberOutside::k_Held}, true)
// When the low temperatures expire: the window's ends (hhmm; -1 and 2400 are
// no time) and the hour (-1 and 24 are no hour), so nothing expires.
VEK_RECORD_ROW(k_rnLowTempExpireWindow, "c_ex_temp_low_exp_*", {-1, 2400, NumberOutside::k_Held}, true)
VEK_RECORD_ROW(k_rnLowTempExpireHour, "c_ex_temp_low_expire_time", {-1, 24, NumberOutside::k_Held}, true)
// The unit's place and its cities' (loc_<city>_lat, ...) in degrees.
VEK_RECORD_ROW(k_rnLatitude, "*_lat", {-90, 90, NumberOutside::k_Held}, false)
VEK_RECORD_ROW(k_rnLongitude, "*_lon", {-180, 180, NumberOutside::k_Held}, false)
// How often the display engine is loaded again before it is restarted.
VEK_RECORD_ROW(k_rnDisplayReloads, "c_dovrik_reloads", {0, 1000000, NumberOutside::k_Held}, true)
// How long (seconds) the controller waits for the display engine's reply: a
// wait of no positive number would fail every reply at once, and two failed
// replies reboot the machine, so it is refused and the default kept.
VEK_RECORD_ROW(k_rnDisplayWait, "LOCAL_max_dovrik_wait", {1, 2147483647, NumberOutside::k_Refused}, true)
// The console forecast's page: lines and margins in pixels.
VEK_RECORD_ROW(k_rnPageLines, "loc_00000_lines_per_page", {1, 10000, NumberOutside::k_Held}, true)
VEK_RECORD_ROW(k_rnPageMargin, "loc_00000_*_margin", {-8192, 8192, NumberOutside::k_Held}, true)
// The feed receiver's limits: a value outside is refused and the default kept.
VEK_RECORD_ROW(k_rnFeedAge, "c_max_*_age", {-2147483648.0, 2147483647, NumberOutside::k_Refused}, true)
VEK_RECORD_ROW(k_rnFeedBytes, "c_max_*_bytes", {512, 2147483647, NumberOutside::k_Refused}, true)

// The engine's derived records: the almanac, the tides, the forecast's
// today/tomorrow indicator and the ski rotation.
// The almanac's station lists: each count numbers its stations' records
// "s_%03d<suffix>" from 1 to 999 (the regional maps' lists,
// c_ro_map_NN_interested, are the loops' k_rnLoopCities).
VEK_RECORD_ROW(k_rnLocalStations, "c_lo_interested", {0, 999, NumberOutside::k_Held}, true)
VEK_RECORD_ROW(k_rnParStations, "c_par_interested", {0, 999, NumberOutside::k_Held}, true)
VEK_RECORD_ROW(k_rnAlmanacStations, "c_alm_interested", {0, 999, NumberOutside::k_Held}, true)
// Minutes added to now for the almanac's reference date: a day either way.
VEK_RECORD_ROW(k_rnAlmanacOffset, "c_alm_time_offset", {-1440, 1440, NumberOutside::k_Held}, true)
// Whether the day-flag records are written: any int, nonzero writes them.
VEK_RECORD_ROW(k_rnDayFlagOn, "c_calc_day_flag", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true)
// The clock style of the almanac's and the events' times: any int, 1 and 3
// are the 24- and 12-hour clocks without a suffix, the rest with am/pm.
VEK_RECORD_ROW(k_rnClockStyle, "c_alm_time_type", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true)
// Tide stations ("loc_0000000_ti_station_%02d_id" numbers them in two digits).
VEK_RECORD_ROW(k_rnTideStations, "c_ti_interested", {0, 99, NumberOutside::k_Held}, true)
// A predicted tide's height, wide enough for any water level in any unit.
VEK_RECORD_ROW(k_rnTideHeight, "loc_*_ti_height[1-8]", {-100000, 100000, NumberOutside::k_Held}, false)
// Extended-forecast sites ("s_%03d" numbers them from 1 to 999) and a
// site's first weekday (any int; only today's weekday expires anything).
VEK_RECORD_ROW(k_rnForecastSites, "c_ex_interested", {0, 999, NumberOutside::k_Held}, true)
VEK_RECORD_ROW(k_rnSiteFirstDay, "s_[0-9][0-9][0-9]ex_day_00_name", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true)
// The today/tomorrow indicator as last written (10, 11 or a weekday): any
// int, compared with the new one.
VEK_RECORD_ROW(k_rnTodayTomorrow, "s_001mf_today_tomorrow", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true)
// The ski rotation's place in a list of resort codes: a record holds at most
// 1024 codes.
VEK_RECORD_ROW(k_rnSkiPosition, "l_ski_lastdisplay_rescode_num_*", {0, 1024, NumberOutside::k_Held}, true)

// The pages' field queries: whether a field is converted to metric units,
// whether the regional forecast has moved on a day (both set only by 1) and
// whether it is day at a site (any but 0): any int.
VEK_RECORD_ROW(k_rnConversionOn, "rule_*_conv_set", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true)
VEK_RECORD_ROW(k_rnForecastPeriod, "loc_00000_forecast_period", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true)
VEK_RECORD_ROW(k_rnSiteDayFlag, "loc_*_day_flag", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true)

// The engine's resolver, its flavors' time line, the older pages' tide
// writer and the stored bulletins.
// The records a page's filters name (any record, so these rows are not in
// k_RecordNumbers): a conversion record's type
// (any int; a type without a conversion leaves the value), the weekday of a
// time text (0 Sunday to 6 Saturday), the ends of a range record and the
// value a range is checked on (times hhmm, dates mmdd: any int), and the
// stamp of a time record or a time text's value (seconds since 1970).
VEK_ANY_ROW(k_rnConversionType, "*", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true)
VEK_ANY_ROW(k_rnFilterWeekday, "*", {0, 6, NumberOutside::k_Held}, true)
VEK_ANY_ROW(k_rnFilterRange, "*", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true)
VEK_ANY_ROW(k_rnFilterStamp, "*", {0, 4294967295.0, NumberOutside::k_Held}, true)
// The integers NullIfAnyGreater compares, and the flags of DayNight (1 is
// day) and of an automated audio effect's record (any but 0 plays it): any
// int. The value a bar effect shows (its text, often a record's value
// resolved into it): any int.
VEK_ANY_ROW(k_rnFilterCompared, "*", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true)
VEK_ANY_ROW(k_rnAnyFlag, "*", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true)
VEK_ANY_ROW(k_rnBarValue, "*", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true)
// A number a controller's rule compares (a record's, or the rule's own): any
// record may be compared, and the number is taken as a float, so its range
// is float's, where the cast from double would be undefined past it.
VEK_ANY_ROW(k_rnRuleNumber, "*", {-FLT_MAX, FLT_MAX, NumberOutside::k_Held}, false)
// A flavor's lengths and starts (seconds), its slot counts and the frame rate
// it is laid at: a value outside refuses the flavor's LOAD. The lengths are
// those of the controller's sequence pages too (c_<flavor>_<section>_duration_NN):
// at most a day, and a page whose length lies outside is given none.
VEK_RECORD_ROW(k_rnFlavorLength, "c_*_duration*", {0, 86400, NumberOutside::k_Refused}, false)
VEK_RECORD_ROW(k_rnFlavorStart, "c_*_start", {-1e9, 1e9, NumberOutside::k_Refused}, false)
// The slot counts are the bulletin crawl's (c_PERM_product_num) too.
VEK_RECORD_ROW(k_rnFlavorSlots, "c_*_num", {0, 1000, NumberOutside::k_Refused}, false)
// The sensor pages a sequence turns through (c_<flavor>_sensor_NN): a
// flavor's slots, and a count beyond them holds to them.
VEK_RECORD_ROW(k_rnSequenceSensors, "c_*_num_sensors", {0, 1000, NumberOutside::k_Held}, true)
// The forecast pages the console pager lists (loc_00000_36f_text_page_NN,
// two digits).
VEK_RECORD_ROW(k_rnStoredPages, "loc_00000_36f_num_pages", {0, 99, NumberOutside::k_Held}, true)
// The frame rate, read by the render passes as well (a rate refused there
// leaves theirs).
VEK_RECORD_ROW(k_rnVideoFrameRate, "c_video_frame_rate", {0, 1000, NumberOutside::k_Refused}, false)
// Whether a product's page can expire, and whether it is valid now (set by
// the bulletin scheduler, or a link to a bulletin's): any int, only 1 sets a
// flag. The validity row holds every page's flag "l_<page>_valid" too (the
// page's audio plays while it is not 0; "l_001cc_pri_valid" chooses the
// primary audio of that page).
VEK_RECORD_ROW(k_rnPageCanExpire, "l_*_page_can_expire", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true)
VEK_RECORD_ROW(k_rnPageIsValid, "l_*_valid", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true)
// A tide station's raw events: the weekday of each and its height, and the
// hour and minutes of its time text ("H:MM", at most eight digits each, any
// int: checked against the clock once read).
VEK_RECORD_ROW(k_rnTideDay, "loc_*_ti_day[1-8]", {0, 6, NumberOutside::k_Held}, true)
VEK_RECORD_ROW(k_rnRawTideHeight, "loc_*_raw_*_tide[1-4]_height", {-100000, 100000, NumberOutside::k_Held}, false)
VEK_RECORD_ROW(k_rnRawTideClock, "loc_*_raw_*_tide[1-4]_time", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true)
// When a stored bulletin came in.
VEK_RECORD_ROW(k_rnBulletinStamp, "l_bulletin_g*_c*_last_stamp", {0, 4294967295.0, NumberOutside::k_Held}, true)
// A stored bulletin's priority and valid time, compared with a new one's:
// any int.
VEK_RECORD_ROW(k_rnBulletinPriority, "l_bulletin_g*_c*_priority", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true)
VEK_RECORD_ROW(k_rnBulletinValidTime, "l_bulletin_g*_c*_valid_time", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true)
// The clock of a bulletin's times: any int, only 1 is the 24-hour clock.
VEK_RECORD_ROW(k_rnBulletinClock, "c_clock_time_type", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true)

// The engine's waits, tag trims and page audio.
// The waits before a RUN and of the LCOM pulse, in ticks of 10 ms: no longer
// than the longest time line (k_iLoopLengthCap frames at 29.97 a second); a
// wait of 0 or less is none.
VEK_RECORD_ROW(k_rnWaitTicks, "c_*_delay_ticks", {-2147483648.0, static_cast<int>(k_iLoopLengthCap / 29.97 * 100), NumberOutside::k_Held}, true)
// Frames cut from the end of a tag flavor (c_tag_trim_count, or a tag's
// own): any int, a count not below the flavor's length cuts nothing.
VEK_RECORD_ROW(k_rnTagTrim, "*_tag_trim_count", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true)
// The lengths in seconds of a page's audio presentations (each number of the
// list "aa_<page>_durations"): any int, 0 is none.
VEK_RECORD_ROW(k_rnAudioDurations, "aa_*_durations", {-2147483648.0, 2147483647, NumberOutside::k_Held}, true)
// clang-format on
