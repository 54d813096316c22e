/*
 * Forwards each critical-section call to the matching recursive-mutex operation.
 */
#include "platform/CriticalSection.h"

namespace platform {

void CriticalSection::Enter() { mutex_.lock(); }

void CriticalSection::Leave() { mutex_.unlock(); }

bool CriticalSection::TryEnter() { return mutex_.try_lock(); }

}  // namespace platform
