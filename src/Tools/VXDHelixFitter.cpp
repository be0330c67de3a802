/*
 * Fits a helix to a set of tracker hits and keeps its parameters, chi-squared and degrees of
 * freedom. Both constructors store their hits and run fit() at once, so when fit() throws no
 * object is made. fit() drops the strip hits, sorts the rest, turns each into a position and two
 * weights, and hands these to HelixFitInput for the fit itself. The result members are written
 * only after that fit has returned.
 */
#include "Tools/VXDHelixFitter.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "EVENT/TrackerHitPlane.h"
#include "HelixFitInput.h"
#include "Tools/OrvexMarlinTools.h"
#include "UTIL/BitSet32.h"
#include "UTIL/ZUNConf.h"
#include "streamlog/streamlog.h"

VXDHelixFitter::VXDHelixFitter(EVENT::Track* track) {
  _trackerHits = track->getTrackerHits();
  fit();
}

VXDHelixFitter::VXDHelixFitter(std::vector<EVENT::TrackerHit*> trackerHits) {
  _trackerHits = trackerHits;
  fit();
}

void VXDHelixFitter::fit() {
  // Strip hits measure one direction only; they take no part in the fit.
  std::vector<EVENT::TrackerHit*> trackerHits2D;
  for (EVENT::TrackerHit* hit : _trackerHits) {
    if (!UTIL::BitSet32(hit->getType())[UTIL::ZUNTrkHitTypeBit::ONE_DIMENSIONAL]) trackerHits2D.push_back(hit);
  }

  // The first and last hits of this order go to the fit below as its two end points, so the sort
  // must come before the loop and before front() and back().
  std::sort(trackerHits2D.begin(), trackerHits2D.end(), OrvexMarlin::compare_TrackerHit_R);

  const int nHits = static_cast<int>(trackerHits2D.size());

  // The count is taken after the strip hits are gone: five hits of which three are strips leave
  // two, and that throws.
  if (nHits < 3) {
    std::stringstream s;
    s << "VXDHelixFitter::fit(): Cannot fit less with less than 3 hits. Number of hits =  " << nHits << "\n";
    throw VXDHelixFitterException(s.str());
  }

  OrvexMarlin::detail::HelixFitInput input(nHits);
  double* const wrh = input.wrh();
  float* const wzh = input.wzh();
  const float* const rh = input.radii();

  for (int i = 0; i < nHits; ++i) {
    EVENT::TrackerHit* hit = trackerHits2D[i];
    const double* pos = hit->getPosition();
    OrvexMarlin::detail::HelixFitInput::requireFiniteHit<VXDHelixFitterException>("VXDHelixFitter", pos);
    input.setPosition(i, pos);

    if (UTIL::BitSet32(hit->getType())[UTIL::ZUNTrkHitTypeBit::COMPOSITE_SPACEPOINT]) {
      streamlog_out(DEBUG4) << " COMPOSITE SPACEPOINT radius: " << rh[i] << std::endl;

      // The covariance matrix is stored as a lower triangle in x, y, z, so 0, 2 and 5 are the
      // variances of x, y and z. With cov[0] = 0.0003 and cov[2] = 0.0004 the root of the summed
      // squares is 0.0005 and the R-phi weight 2000.
      const EVENT::FloatVec& cov = hit->getCovMatrix();
      const float sigX = cov[0];
      const float sigY = cov[2];
      const float sum = sigX * sigX + sigY * sigY;
      wrh[i] = 1. / std::sqrt(static_cast<double>(sum));
      wzh[i] = 1.f / cov[5];

      streamlog_out(DEBUG4) << " SPACEPOINT:: hit's radius " << rh[i] << " R-phi uncertainty " << wrh[i]
                            << " Z uncertainty " << wzh[i] << " res RPhi " << std::sqrt(static_cast<double>(sum))
                            << " res Z " << cov[5] << std::endl;
    } else {
      // A hit that is not a composite space point must be planar, since its weight comes from dU;
      // the cast gives null for other hit types.
      auto* planarHit = dynamic_cast<EVENT::TrackerHitPlane*>(hit);
      if (planarHit == nullptr) {
        std::stringstream s;
        s << "VXDHelixFitter::fit(): the hit at (x, y, z) = (" << pos[0] << ", " << pos[1] << ", " << pos[2]
          << ") is neither a composite space point nor a planar hit (EVENT::TrackerHitPlane), "
             "so it has no dU to weight it by";
        throw VXDHelixFitterException(s.str());
      }

      streamlog_out(DEBUG4) << " 2D hit radius: " << rh[i] << std::endl;

      // The weight is the inverse square of the resolution: dU = 0.005 gives 1 / 0.000025 = 40000.
      const float du = planarHit->getdU();
      const float du2 = du * du;
      wrh[i] = 1. / static_cast<double>(du2);
      wzh[i] = static_cast<float>(wrh[i]);

      streamlog_out(DEBUG4) << "2D pixel TRACKERHITPLANE:: hit's radius " << rh[i] << " R-phi uncertainty " << wrh[i]
                            << " Z uncertainty " << wzh[i] << " dU " << du << " dV " << planarHit->getdV() << " 1/du^2 "
                            << 1.f / (du * du) << " 1/dv^2 " << 1.f / (planarHit->getdV() * planarHit->getdV())
                            << std::endl;
    }
  }

  const OrvexMarlin::detail::HelixFitInput::Result result = input.fitOrThrow<VXDHelixFitterException>(
      "VXDHelixFitter", trackerHits2D.front()->getPosition(), trackerHits2D.back()->getPosition());
  const float chi2RPhi = result.chi2RPhi;
  const float chi2Z = result.chi2Z;
  _omega = result.omega;
  _tanLambda = result.tanLambda;
  _phi0 = result.phi0;
  _d0 = result.d0;
  _z0 = result.z0;

  const float chi2 = chi2RPhi + chi2Z;
  // Each hit gives two measurements, R-phi and z, and the helix has five parameters, so the
  // minimum of three hits leaves 2 * 3 - 5 = 1.
  const int Ndf = 2 * nHits - 5;

  streamlog_out(DEBUG4) << "chi2 rphi = " << chi2RPhi << ", chi2 Z = " << chi2Z << ", Ndf = " << Ndf << "\n";

  _chi2 = chi2;
  _Ndf = Ndf;
}
