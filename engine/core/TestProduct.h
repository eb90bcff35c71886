// The engine's built-in test products, built straight through the display
// list without product-definition records: the title page with the status
// callback that goes with it, which the engine's status child runs when the
// engine's product number is 8 (the real-time mode does not start that
// child), and a test layer of one band map.
#pragma once

// Sets up _MainEventList for the test product, builds the title page into
// it and unlocks it for 800 fields.
void MovieTest();
// The test product's status callback (argument unused).
void IncrementMovieThread(void* unused);

// Adds to _MainEventList the product "Permanent Products": one layer "Map"
// from StartField for 300 fields holding a band map over the Mexico image,
// drawn now and made active. Returns the field after the layer's end.
int LoadTestProduct(int StartField);
