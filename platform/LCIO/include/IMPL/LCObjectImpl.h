#ifndef IMPL_LCOBJECTIMPL_H
#define IMPL_LCOBJECTIMPL_H

namespace IMPL {

/// Hands out object ids in creation order, starting at 1.
int nextObjectId();

}  // namespace IMPL

#endif
