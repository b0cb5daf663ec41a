// A plug-in module for the loader's tests. PLUGIN_LETTER goes to response byte PLUGIN_SLOT,
// the payload byte 0 it received to byte PLUGIN_SLOT + 2; it then overwrites its payload
// copy and answers PLUGIN_RESULT for sub-command PLUGIN_ID (7 by default). Built with
// PLUGIN_NO_ENTRY it exports no entry.
#include "factory_test/remotebench/remotebench_plugin.h"

#ifndef PLUGIN_ID
#define PLUGIN_ID 7
#endif

#ifndef PLUGIN_NO_ENTRY
namespace {

int Answer(char* payload, int payload_len, char* rsp, int rsp_size) {
  if (rsp_size < 4) return -1;
  rsp[PLUGIN_SLOT] = PLUGIN_LETTER;
  if (payload_len > 0) {
    rsp[PLUGIN_SLOT + 2] = payload[0];
    payload[0] = 'X';
  }
  return PLUGIN_RESULT;
}

}  // namespace

extern "C" int register_this_module(remotebench_callback* reg) {
  reg->id = 0xABCD0000u | PLUGIN_ID;  // only the low 16 bits name the sub-command
  reg->eng_cmd = Answer;
  return 0;
}
#else
extern "C" int remotebench_test_plugin_without_entry() { return 0; }
#endif

#undef PLUGIN_ID
