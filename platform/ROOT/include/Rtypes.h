/*
 * Adds single-bit masks to the basic type names.
 */
#ifndef ROOT_RTYPES_H
#define ROOT_RTYPES_H

#include "RtypesCore.h"

#ifndef BIT
/* n must stay below 32; BIT(13) is 0x2000. */
#define BIT(n) (1u << (n))
#endif

#endif
