#ifndef ROOT_MATH_DISTFUNC_H
#define ROOT_MATH_DISTFUNC_H

// Umbrella header for the statistical distribution functions.
#include "Math/ProbFuncMathCore.h"

#endif
