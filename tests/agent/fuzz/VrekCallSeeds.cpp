// Writes the seed calls of the micro-agent fuzz target as byte images into the folder
// given, one file each: the shapes a console sends (each name form, arguments, the
// asynchronous names, standard methods with their arguments) and the broken ones an
// agent must refuse.
//
//   agent_fuzz_seeds <folder>

#include "kovqv.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

typedef std::vector<std::pair<const char*, const char*>> Arguments;

// Without `given` arguments, those of the test methods.
kovqvMsg* call(const char* name, bool arguments, bool context, const Arguments& given = Arguments()) {
  kovqvMsg* message = nullptr;
  kovqvMsg_Create(&message);
  // A null name leaves the field out altogether, which gives the "no_name" seed a call without
  // NAME rather than one with an empty name.
  if (name != nullptr) kovqvMsg_AddStringEx(message, "NAME", name, 0);
  if (arguments) {
    kovqvMsg* args = nullptr;
    kovqvMsg_Create(&args);
    // An empty list means the default set, not an empty ARGUMENTS: "std_status" passes {} and so
    // carries "p", "fail" and METHOD as well.
    if (given.empty()) {
      kovqvMsg_AddStringEx(args, "p", "value", 0);
      // Makes the fuzz agent's "table" throw after it has appended its row; its "scalars" reads
      // only "p".
      kovqvMsg_AddStringEx(args, "fail", "broken", 0);
      kovqvMsg* inner = nullptr;
      kovqvMsg_Create(&inner);
      // The nested call names "table", a method that the fuzz agent registers.
      kovqvMsg_AddStringEx(inner, "NAME", "table", 0);
      kovqvMsg_AddMsgEx(args, "METHOD", inner, 0);
      kovqvMsg_Destroy(inner);
    }
    for (const auto& argument : given) kovqvMsg_AddStringEx(args, argument.first, argument.second, 0);
    kovqvMsg_AddMsgEx(message, "ARGUMENTS", args, 0);
    kovqvMsg_Destroy(args);
  }
  if (context) kovqvMsg_AddI32Ex(message, "CONTEXT", 42, 0);
  kovqvMsg_SetReplySubject(message, "_INBOX.fuzz.reply");
  return message;
}

// Takes over the message and destroys it on success and failure alike, so a caller must not use it
// afterwards.
bool write(const std::string& path, kovqvMsg* message) {
  const void* bytes = nullptr;
  uint32_t size = 0;
  // The bytes are read through a pointer obtained from the message, so the message is destroyed
  // only after they are written.
  bool ok = kovqvMsg_GetAsBytes(message, &bytes, &size) == KOVQV_OK;
  FILE* file = ok ? std::fopen(path.c_str(), "wb") : nullptr;
  ok = file != nullptr && std::fwrite(bytes, 1, size, file) == size;
  // fclose stands first so that the file is closed even after a short write; its own failure, such
  // as a failed final flush, also makes the result false.
  if (file != nullptr) ok = std::fclose(file) == 0 && ok;
  kovqvMsg_Destroy(message);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string folder = argv[1];
  const struct {
    const char* file;
    const char* name;
    bool arguments;
    bool context;
  } seeds[] = {
      {"heartbeat", "_heartbeat", true, true},
      {"describe", "_describeMethods", true, true},
      {"scalars", "scalars", true, true},
      {"table", "table", true, true},
      {"start_async", "_startAsyncMethod", true, true},
      {"stop_async", "_stopAsyncMethod", true, true},
      {"unknown", "nobody", true, true},
      {"no_name", nullptr, true, true},
      {"no_arguments", "scalars", false, true},
      {"no_context", "table", true, false},
  };
  bool ok = true;
  // The write comes before "&& ok", so one failed file doesn't keep the remaining seeds from being
  // written, yet the failure still reaches the exit status.
  for (const auto& seed : seeds)
    ok = write(folder + "/" + seed.file, call(seed.name, seed.arguments, seed.context)) && ok;
  const struct {
    const char* file;
    const char* name;
    Arguments arguments;
  } standard[] = {
      {"std_status", "getStatus", {}},
      {"std_components", "getComponents", {{"Component Name", ""}, {"Component Type", "All"}}},
      {"std_services", "getAdapterServiceInformation", {{"Service Name", "orders"}}},
      {"std_sessions", "getQvQueueInfo", {{"Session Name", "vrek"}}},
      {"std_ledger", "reviewLedger", {{"Session Name", ""}, {"Subject", "a.>"}}},
      {"std_properties", "getConfigProperties", {{"Property", "Fuzz/a|1/b"}}},
      {"std_trace", "setTraceSinks", {{"Sink Name", "out"}, {"Role Name", "infoRole"}, {"File Size", "-12"}}},
      {"std_role", "deactivateTraceRole", {{"Role Name", ""}, {"Sink Name", "out"}}},
      {"std_listener", "preRegisterListener", {{"Listener Session Name", "L"}, {"Publisher Name", "p"}}},
      {"std_host", "getHostInformation", {{"Name", "Application Name"}}},
  };
  for (const auto& seed : standard) {
    // Both ARGUMENTS and CONTEXT are present here. For "std_trace" the call is named
    // "setTraceSinks" and holds three string arguments, "File Size" being the text "-12", not a
    // number.
    ok = write(folder + "/" + seed.file, call(seed.name, true, true, seed.arguments)) && ok;
  }
  return ok ? 0 : 1;
}
