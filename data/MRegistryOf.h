// The class registry a value made for an application reads its class from.
// Library-internal.
#ifndef DATA_MREGISTRYOF_H
#define DATA_MREGISTRYOF_H

class MApp;
class MClassRegistry;

// The application's class registry; M_ERR_USAGE_NULL_PARAMETER without an application.
// The error is raised for the constructing value's module and line, as the caller's own.
MClassRegistry* registryOf(MApp* app, const char* module = __builtin_FILE(), unsigned long line = __builtin_LINE());

#endif
