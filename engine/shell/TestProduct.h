// The engine's built-in test product: a title page built straight through
// the display list, without product-definition records, and the status
// callback that goes with it. The engine's status child runs them when the
// engine's product number is 8 (the real-time mode does not start that
// child).
#pragma once

// Sets up _MainEventList for the test product, builds the title page into
// it and unlocks it for 800 fields.
void MovieTest();
// The test product's status callback (argument unused).
void IncrementMovieThread(void* unused);
