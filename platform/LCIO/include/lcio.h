#ifndef LCIO_H
#define LCIO_H

// Every type of the event-data library.
#include "EVENT/LCObject.h"
#include "EVENT/Track.h"
#include "EVENT/TrackState.h"
#include "EVENT/TrackerHit.h"
#include "EVENT/TrackerHitPlane.h"
#include "IMPL/TrackImpl.h"
#include "IMPL/TrackStateImpl.h"
#include "IMPL/TrackerHitImpl.h"
#include "IMPL/TrackerHitPlaneImpl.h"
#include "UTIL/BitField64.h"
#include "UTIL/BitSet32.h"
#include "UTIL/ZUNConf.h"

namespace lcio {
using namespace EVENT;
using namespace IMPL;
using namespace UTIL;
}  // namespace lcio

#endif
