// Diagnostic dump of a media parameter list (standard output).
#pragma once

#include "platform/gfx/DigitalMedia.h"

void PrintDMParms(const DMparams* params, const char* label);
int PrintParam(const DMparams* params, const char* name, void* unused);
