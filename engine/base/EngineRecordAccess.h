// The engine's record access: the one DIFAccess (_DIFAccess) on
// "/zdn/dif/vek_dif" that the frame loop, the command shell, the recorder and
// the older configuration's runs read and write records through.
#pragma once

// Opens the engine's record access on "/zdn/dif/vek_dif" when nobody has;
// the frame loop and the shell may both ask at once. Opening it prints
// pszCaller + "Calling _DIFAccess->InitDif"; finding it open prints
// pszValidLine, or without one pszCaller + "_DIFAccess already valid" (the
// older product loop and the movie recorder print their own older spelling).
// A record database refused in a way a later try may not meet (a damaged
// file, a neighbour stopped where an open waits) is tried again each second
// while the engine goes on, with a line, and put in place once it opens.
void OpenEngineRecordAccess(const char* pszCaller, const char* pszValidLine = nullptr);
// Closes it again (the shell object does when it ends).
void CloseEngineRecordAccess();
