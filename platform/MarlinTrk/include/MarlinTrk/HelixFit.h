#ifndef MARLINTRK_HELIXFIT_H
#define MARLINTRK_HELIXFIT_H

namespace MarlinTrk {

/// Fast, non-iterative helix fit of tracker hits in a solenoid field along z.
///
/// The fit has two closed-form steps:
///  1. a weighted circle fit in the transverse plane (Karimaki's closed form of
///     the linearised distance fit), from x, y and the r-phi weights;
///  2. a weighted straight-line fit of z against the transverse arc length s
///     along that circle, from z and the z weights.
/// The two steps are independent: the covariance is block diagonal, and the
/// small dependence of the arc lengths on the circle is left out.
///
/// Inputs (nHits entries each):
///  - xh, yh : hit position in the transverse plane (mm), in double precision.
///  - rh, ph : radius and azimuth of the hits as the caller computed them; the
///             fit takes both from xh and yh in double precision and does not
///             read these two arrays (they may be null).
///  - wrh    : r-phi weight, the inverse variance (1/mm^2) of the hit's distance
///             from the circle in the transverse plane. 0 leaves the hit out of
///             the circle fit.
///  - zh     : z of the hits (mm); being float, its rounding (6e-8 relative)
///             bounds the precision of z0 and tanLambda.
///  - wzh    : z weight, the inverse variance (1/mm^2) of z. 0 leaves the hit
///             out of the line fit.
/// The order of the hits is the direction of travel: the track is taken to move
/// from the first hit towards the last (more precisely, the sum of the turning
/// steps between consecutive hits, each less than half a turn, fixes the sense).
/// Tracks that turn more than half a turn between two consecutive hits are
/// beyond the fit. The arc lengths run on over several turns; the point of
/// closest approach is the one within half a turn of the first hit.
///
/// Outputs, all with respect to the origin (0, 0, 0):
///  - par[0] omega     : signed curvature 1/R (1/mm), > 0 when the track turns
///                       clockwise seen from +z (sign(omega) = sign(charge * Bz)).
///  - par[1] tanLambda : dz/ds, > 0 when the track moves towards +z.
///  - par[2] phi0      : azimuth of the direction of travel at the point of
///                       closest approach (PCA) to the z axis, in (-pi, pi].
///  - par[3] d0 * sign(omega) : the signed distance of closest approach d0 of
///                       the event-data track convention (d0 > 0 when the origin
///                       lies to the right of the track, PCA = d0 (-sin phi0, cos phi0)),
///                       multiplied by the sign of omega; for omega exactly 0 it is
///                       d0 itself. Geometrically: R minus the distance of the origin
///                       from the centre, > 0 when the origin lies inside the circle.
///                       A caller gets the event-data d0 back as
///                       par[3] * omega / |omega| (par[3] itself when omega is 0).
///  - par[4] z0        : z of the PCA.
///  - chi2RPhi         : sum of wrh * (distance of the hit from the fitted circle)^2,
///                       the exact distances; N - 3 degrees of freedom.
///  - chi2Z            : sum of wzh * (z - z0 - tanLambda s)^2; N - 2 degrees of freedom.
///  - epar             : with option 2 the covariance of par[0..4] as its lower
///                       triangle, row by row: element (i, j), j <= i, at index
///                       i (i + 1) / 2 + j, in the order of par (omega, tanLambda,
///                       phi0, d0 * sign(omega), z0). It is the inverse of the
///                       linearised normal matrix of each step: the true covariance
///                       when the weights are the true inverse variances and the
///                       errors are small against the lever arm (pulls of width 1
///                       within 3 % in simulation, also at |omega d0| = 0.05).
///
/// Options iopt:
///  - 0: parameters and the two chi2 values; epar is not touched (may be null).
///  - 1: as 0, and the variances of the five parameters in the diagonal places of
///       epar (indices 0, 2, 5, 9, 14); the other ten places are set to 0.
///  - 2: as 0, and the full covariance in epar.
///
/// Return codes and what comes back with them:
///  - Success (0): all outputs set. Collinear hits are a valid straight-line fit:
///    omega comes out 0 (exactly 0 when the arithmetic is exact, otherwise a few
///    rounding units), and par[3] is then d0 itself. Hits all at one z are a valid
///    fit too: tanLambda = 0.
///  - TooFewPoints (1): nHits < 3, fewer than 3 hits with a positive r-phi weight
///    at distinct transverse positions, or fewer than 2 hits with a positive z
///    weight at distinct arc lengths.
///  - BadInput (2): an option other than 0, 1, 2; a null array that is read; a
///    coordinate or weight that is not finite (NaN, infinity); a negative weight.
///  - NoCircle (3): no circle about the origin can be given: all hits at one
///    radius from the origin (the origin is the centre, so the PCA and phi0 are
///    not defined), or the closed form has no real solution (the origin far
///    outside a short, nearly straight arc), or (options 1, 2) the normal
///    matrix of the circle is singular to rounding.
/// On any failure par[0..4] are NaN, chi2RPhi and chi2Z are +infinity (no cut
/// on them lets the fit pass), and epar, when it is to be written, is NaN. With
/// a null par the function only returns BadInput.
///
/// The closed form minimises the distances eps weighted by
/// (1 + O(omega eps))^2 / (1 - omega d0)^2: the first factor is 1 to the
/// precision of the hits, the second is the same for every hit and moves the
/// minimum only a little, so the result is the geometric least-squares circle
/// to a small fraction of its errors (in simulation still at |omega d0| = 0.05).
/// The covariance is linearised: it holds while the hit errors are small
/// against the lever arm (a short arc with large errors has pulls far from 1).
///
/// The object holds no state; one may be shared by any number of calls.
/// Thread safety: fastHelixFit keeps nothing between calls (its buffers are its
/// own); calls may run in several threads at once, each with its own outputs.
class HelixFit {
public:
  enum Status { Success = 0, TooFewPoints = 1, BadInput = 2, NoCircle = 3 };

  HelixFit() = default;

  int fastHelixFit(int nHits, const double* xh, const double* yh, const float* rh, const float* ph, const double* wrh,
                   const float* zh, const float* wzh, int iopt, float* par, float* epar, float& chi2RPhi,
                   float& chi2Z) const;
};

}  // namespace MarlinTrk

#endif
