// Puts every effect of the engine into the layer's effect registry; the
// engine calls it once at start-up, before any product is loaded.
#pragma once

void RegisterDVEs();
