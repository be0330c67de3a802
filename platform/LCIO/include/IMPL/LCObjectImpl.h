#ifndef IMPL_LCOBJECTIMPL_H
#define IMPL_LCOBJECTIMPL_H

namespace IMPL {

/// Hands out object ids, unique in the process and ascending in each
/// thread's creation order; one thread alone gets 1, 2, 3, ...
///
/// Threads: safe to call from several threads at once.
int nextObjectId();

}  // namespace IMPL

#endif
