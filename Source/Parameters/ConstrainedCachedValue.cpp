/*
 * Compiles the int version of ConstrainedCachedValue once for all users.
 */
#include "Parameters/ConstrainedCachedValue.h"

template class ConstrainedCachedValue<int>;
