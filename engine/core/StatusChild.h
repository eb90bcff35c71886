// The engine's status child: a share-group child that builds a product of
// its own for the engine's product number (8: the built-in test product)
// and then calls the display list's status callback (the first entry of its
// thread table) every period until the engine closes down. The real-time
// mode does not start it; the older configuration's product loop starts one
// at each end of the list and adds its record products to it.
//
// Also the end of a run's display list (CleanUp) and the status child's
// report (KillThreads).
#pragma once

// A product body the status child runs for a product number, in place of
// the built-in ones.
using StatusProductBody = void (*)();
void SetStatusProduct(int product, StatusProductBody body);

// The child's body: its exit status (3 when the engine's product has no
// body, else 0).
int StatusThread(void* unused);
// Starts StatusThread as a share-group child.
void CreateThreads();
// Status children started and not ended yet.
int StatusChildrenRunning();
// Prints whether the status child runs.
void KillThreads();

// Deletes the main display list and reports the successful end.
void CleanUp();
