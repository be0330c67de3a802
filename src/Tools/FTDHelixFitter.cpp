#include "Tools/FTDHelixFitter.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "EVENT/TrackerHitPlane.h"
#include "MarlinTrk/HelixFit.h"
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
  const int iopt = 2;

  if (nHits < 3) {
    std::stringstream s;
    s << "FTDHelixFitter::fit(): Cannot fit less with less than 3 hits. Number of hits =  " << nHits << "\n";
    throw FTDHelixFitterException(s.str());
  }

  // The seven per-hit arrays, in two blocks: x, y and the r-phi weight in
  // double, z, the z weight, radius and azimuth in float.
  std::vector<double> doubleArrays(3 * nHits);
  std::vector<float> floatArrays(4 * nHits);
  double* const xh = doubleArrays.data();
  double* const yh = xh + nHits;
  double* const wrh = yh + nHits;
  float* const zh = floatArrays.data();
  float* const wzh = zh + nHits;
  float* const rh = wzh + nHits;
  float* const ph = rh + nHits;
  float par[5];
  float epar[15];

  for (int i = 0; i < nHits; ++i) {
    EVENT::TrackerHit* hit = _trackerHits[i];
    const double* pos = hit->getPosition();
    const double x = pos[0];
    const double y = pos[1];
    const double z = pos[2];

    xh[i] = x;
    yh[i] = y;
    zh[i] = static_cast<float>(z);

    // The z weight is the same for every hit: a resolution of 0.1 mm.
    const float resZ = 0.1f;
    wzh[i] = 1.f / (resZ * resZ);

    rh[i] = static_cast<float>(std::sqrt(x * x + y * y));
    ph[i] = static_cast<float>(std::atan2(y, x));
    if (ph[i] < 0.) ph[i] = static_cast<float>(ph[i] + 6.283185307179586);

    if (UTIL::BitSet32(hit->getType())[UTIL::ZUNTrkHitTypeBit::COMPOSITE_SPACEPOINT]) {
      const float sigX = hit->getCovMatrix()[0];
      const float sigY = hit->getCovMatrix()[2];
      const float sum = sigX * sigX + sigY * sigY;
      wrh[i] = 1. / std::sqrt(static_cast<double>(sum));
    } else {
      auto* planarHit = dynamic_cast<EVENT::TrackerHitPlane*>(hit);
      if (planarHit == nullptr) {
        std::stringstream s;
        s << "FTDHelixFitter::fit(): the hit at (x, y, z) = (" << x << ", " << y << ", " << z
          << ") is neither a composite space point nor a planar hit (EVENT::TrackerHitPlane), "
             "so it has no dU and dV to weight it by";
        throw FTDHelixFitterException(s.str());
      }
      const float du = planarHit->getdU();
      const float dv = planarHit->getdV();
      const float sum = du * du + dv * dv;
      wrh[i] = 1. / static_cast<double>(sum);
    }
  }

  float chi2RPhi = 0.f;
  float chi2Z = 0.f;
  MarlinTrk::HelixFit helixFitter;
  helixFitter.fastHelixFit(nHits, xh, yh, rh, ph, wrh, zh, wzh, iopt, par, epar, chi2RPhi, chi2Z);

  // The fast fit hands back d0 times the sign of omega; a straight track
  // (omega exactly 0) has no sign to take, and its d0 stays as it came.
  if (par[0] != 0.f) par[3] = par[3] * par[0] / std::fabs(par[0]);

  _omega = par[0];
  _tanLambda = par[1];
  _phi0 = par[2];
  _d0 = par[3];
  _z0 = par[4];

  const float chi2 = chi2RPhi + chi2Z;
  const int Ndf = 2 * nHits - 5;

  streamlog_out(DEBUG1) << "chi2 = " << chi2 << ", Ndf = " << Ndf << "\n";

  _chi2 = chi2;
  _Ndf = Ndf;
}
