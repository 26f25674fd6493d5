/*
 * Keeps one process-wide path, accessed without a lock and returned by value.
 */
#include "ServiceUtils.h"

WString ServiceUtils::s_BinaryPath;

void ServiceUtils::SetServiceBinaryPath(const WString& path) { s_BinaryPath = path; }

WString ServiceUtils::GetServiceBinaryPath() { return s_BinaryPath; }
