// Diagnostic dumps of the graphics and video settings (standard output): the
// attributes of a framebuffer configuration and of a pbuffer, and the
// controls of a video path's node.
#pragma once

#include "platform/gfx/VekGLX.h"
#include "platform/video/VideoLibrary.h"

// Every attribute as "PE|printFBConfig|<name> = <value>.$", or
// "PE|printFBConfig|<name>= Not Found.$" when the configuration has none.
void printFBConfig(GLXFBConfigSGIX config);
// The same for the pbuffer's attributes, with "PE|printPIXConfig|".
void printPIXConfig(GLXPbufferSGIX pbuffer);
// Every control the node lets be read, as
// "PE|PrintVLVariables|<caption>|<name> = <value>" (two values for the
// position, size, rate and zoom controls).
void PrintVLVariables(VLServer server, VLPath path, VLNode node, const char* caption);
