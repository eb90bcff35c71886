// Sizes that files claim are held against the bytes a file still holds by
// the one helper at the bottom layer, so that the platform's own readers
// (movies, SGI images) ask it too.
#pragma once

#include "platform/bytes/ClaimedSize.h"
