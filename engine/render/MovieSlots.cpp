/*
 * One atomic pointer lets a thread read the table while another installs it.
 */
#include "engine/render/MovieSlots.h"

#include <atomic>

namespace {

std::atomic<MovieSlots*> g_pMovieSlots{nullptr};

}  // namespace

void SetMovieSlots(MovieSlots* slots) { g_pMovieSlots = slots; }

MovieSlots* GetMovieSlots() { return g_pMovieSlots; }
