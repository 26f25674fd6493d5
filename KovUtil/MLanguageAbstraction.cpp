#include "KovUtil/MLanguageAbstraction.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MMessageBundle.h"
#include "KovUtil/MMutex.h"
#include "KovUtil/YXSDKC_YxErrors_en_US.h"

unsigned char MLanguageAbstraction::s_IsInitialized = 0;
std::atomic<bool> MLanguageAbstraction::s_bComplete(false);

MMutex& MLanguageAbstraction::getRegistrationMutex() {
  // Explicitly recursive: the registration re-enters itself through every row it adds.
  static MMutex g_LanguageAbstractionMutex(1);
  return g_LanguageAbstractionMutex;
}

void MLanguageAbstraction::initializeErrorMessages() {
  if (s_bComplete.load(std::memory_order_acquire)) return;
  MScopedLockGuard guard(getRegistrationMutex());
  // Set: either this thread is inside its own registration, or another thread finished
  // (or gave up on) one while this one waited for the lock.
  if (s_IsInitialized) return;
  s_IsInitialized = 1;
  MMessageBundle::ensureStorage();
  YXSDKC_YxErrors_en_US::initializeMessages();
  MMessageBundle::addMessage(M_ERR_ADVISORY_LISTENER, "errorRole", "Component", "Expecting advisory ",
                             M_ERROR_UNEXPECTED);
  MMessageBundle::addMessage("YXSDKC-0200", "errorRole", "System", "Memory allocation failed", M_ERROR_UNEXPECTED);
  s_bComplete.store(true, std::memory_order_release);
}

void MLanguageAbstraction::resetRegistration() {
  MScopedLockGuard guard(getRegistrationMutex());
  s_bComplete.store(false, std::memory_order_release);
  s_IsInitialized = 0;
  YXSDKC_YxErrors_en_US::s_IsInitialized = 0;
}
