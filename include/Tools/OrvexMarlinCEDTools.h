#ifndef TOOLS_ORVEXMARLINCEDTOOLS_H
#define TOOLS_ORVEXMARLINCEDTOOLS_H

#include "Orvex/Automaton.h"
#include "Orvex/ITrack.h"

// Drawing the track finder's state into the CED event display. These only send
// primitives (ced_hit, ced_line_ID); connecting to CED and starting and ending
// an event are the caller's business.

// Threads: every function draws into the calling thread's CED recording, so
// threads drawing different events at once do not mix their drawings.

namespace OrvexMarlin {

/// Draws every segment of the automaton, in its order: a one-hit segment as a
/// red hit (type 0, size 3), a longer one as lines from each hit to the one
/// before it (type 2, id 0), width inner state + 2 and the colour
/// segmentStateColor gives.
void drawAutomatonSegments(const Orvex::Automaton& automaton);

/// Draws the track's hits as a polyline in `color` (0xRRGGBB): from each hit to
/// the one before it, type 2, width 5, id 0. Fewer than two hits draw nothing.
void drawTrack(Orvex::ITrack* track, int color);

/// drawTrack in a random colour whose components differ by at least 60 (no
/// greys), drawn with CLHEP::RandFlat from CLHEP's default engine, which this
/// neither seeds nor owns. Threads may call it at once: its draws from the
/// engine are taken under a lock (other users of CLHEP's default engine in
/// other threads are theirs to guard).
void drawTrackRandColor(Orvex::ITrack* track);

/// The colour of a segment line for a cellular-automaton inner state: from cyan
/// (0x00FFFF, state 0) through greyish reds to pure red (0xFF0000, state 7).
/// States above 7 are drawn pure red and negative states cyan, the two ends of
/// the scale.
int segmentStateColor(int innerState);

}  // namespace OrvexMarlin

#endif
