/*
 * Fits a helix to a set of tracker hits with the fast helix fit and keeps the parameters, the
 * chi-squared and the degrees of freedom. The whole fit runs inside the constructor: the hits are
 * sorted by |z|, each one gets an r-phi weight and a z weight, and HelixFitInput runs the fit on
 * the filled arrays. Too few hits, an unusable hit or a result that is not finite ends in an
 * FTDHelixFitterException, so no half-fitted object comes into being.
 */
#include "Tools/FTDHelixFitter.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "EVENT/TrackerHitPlane.h"
#include "HelixFitInput.h"
#include "Tools/OrvexMarlinTools.h"
#include "UTIL/BitSet32.h"
#include "UTIL/ZUNConf.h"
#include "streamlog/streamlog.h"

FTDHelixFitter::FTDHelixFitter(EVENT::Track* track) {
  _trackerHits = track->getTrackerHits();
  fit();
}

FTDHelixFitter::FTDHelixFitter(std::vector<EVENT::TrackerHit*> trackerHits) {
  _trackerHits = trackerHits;
  fit();
}

void FTDHelixFitter::fit() {
  std::sort(_trackerHits.begin(), _trackerHits.end(), OrvexMarlin::compare_TrackerHit_z);

  const int nHits = static_cast<int>(_trackerHits.size());

  // Three hits leave 2 * 3 - 5 = 1 degree of freedom, the least accepted here. The check also
  // guarantees that front() and back() below have a hit to return.
  if (nHits < 3) {
    std::stringstream s;
    s << "FTDHelixFitter::fit(): Cannot fit less with less than 3 hits. Number of hits =  " << nHits << "\n";
    throw FTDHelixFitterException(s.str());
  }

  OrvexMarlin::detail::HelixFitInput input(nHits);
  double* const wrh = input.wrh();
  float* const wzh = input.wzh();

  for (int i = 0; i < nHits; ++i) {
    EVENT::TrackerHit* hit = _trackerHits[i];
    const double* pos = hit->getPosition();
    OrvexMarlin::detail::HelixFitInput::requireFiniteHit<FTDHelixFitterException>("FTDHelixFitter", pos);
    input.setPosition(i, pos);

    // The z weight is the same for every hit: a resolution of 0.1 mm.
    const float resZ = 0.1f;
    wzh[i] = 1.f / (resZ * resZ);

    if (UTIL::BitSet32(hit->getType())[UTIL::ZUNTrkHitTypeBit::COMPOSITE_SPACEPOINT]) {
      // Elements 0 and 2 are the x and y variances, already squared lengths, hence the square root
      // of their squared sum: 3e-5 and 4e-5 combine to 5e-5, a weight of 20000.
      const float sigX = hit->getCovMatrix()[0];
      const float sigY = hit->getCovMatrix()[2];
      const float sum = sigX * sigX + sigY * sigY;
      wrh[i] = 1. / std::sqrt(static_cast<double>(sum));
    } else {
      auto* planarHit = dynamic_cast<EVENT::TrackerHitPlane*>(hit);
      if (planarHit == nullptr) {
        std::stringstream s;
        s << "FTDHelixFitter::fit(): the hit at (x, y, z) = (" << pos[0] << ", " << pos[1] << ", " << pos[2]
          << ") is neither a composite space point nor a planar hit (EVENT::TrackerHitPlane), "
             "so it has no dU and dV to weight it by";
        throw FTDHelixFitterException(s.str());
      }
      // dU and dV are lengths, so their squared sum is already a variance and takes no root: 0.01
      // and 0.01 give 0.0002, a weight of 5000.
      const float du = planarHit->getdU();
      const float dv = planarHit->getdV();
      const float sum = du * du + dv * dv;
      wrh[i] = 1. / static_cast<double>(sum);
    }
  }

  const OrvexMarlin::detail::HelixFitInput::Result result = input.fitOrThrow<FTDHelixFitterException>(
      "FTDHelixFitter", _trackerHits.front()->getPosition(), _trackerHits.back()->getPosition());
  const float chi2RPhi = result.chi2RPhi;
  const float chi2Z = result.chi2Z;
  _omega = result.omega;
  _tanLambda = result.tanLambda;
  _phi0 = result.phi0;
  _d0 = result.d0;
  _z0 = result.z0;

  const float chi2 = chi2RPhi + chi2Z;
  const int Ndf = 2 * nHits - 5;

  streamlog_out(DEBUG1) << "chi2 = " << chi2 << ", Ndf = " << Ndf << "\n";

  _chi2 = chi2;
  _Ndf = Ndf;
}
