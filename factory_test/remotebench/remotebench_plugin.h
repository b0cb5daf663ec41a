/* The entry of a remotebench plug-in module.
 *
 * A module is a shared library in /vendor/lib/remotebench that exports
 * `register_this_module`. remotebench calls it once, on its main thread, with a record the
 * module fills in: the sub-command it answers (in the low 16 bits of `id`) and its handler.
 * The handler is then called on the main thread with the request's payload, the payload
 * length, the response area and its capacity (2048), and returns the number of response
 * bytes, 0 (success without data) or -1. */
#ifndef FACTORY_TEST_REMOTEBENCH_REMOTEBENCH_PLUGIN_H_
#define FACTORY_TEST_REMOTEBENCH_REMOTEBENCH_PLUGIN_H_

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*remotebench_handler)(char* payload, int payload_len, char* rsp, int rsp_size);

struct remotebench_callback {
  unsigned int id;
  remotebench_handler eng_cmd;
};

/* Exported by every module; its return value is ignored. */
int register_this_module(struct remotebench_callback* reg);

#ifdef __cplusplus
}
#endif

#endif /* FACTORY_TEST_REMOTEBENCH_REMOTEBENCH_PLUGIN_H_ */
