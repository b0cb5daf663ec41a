// The JVM that the Java-layer benchmarks run in: started once by this binary's main, with
// the benchmark classes on its class path and the deliverable's directory on its library
// path. Benchmarks run on the thread that created it, which stays attached.
#ifndef CAMERA_GRAPH_BENCH_EMBEDDED_JVM_H_
#define CAMERA_GRAPH_BENCH_EMBEDDED_JVM_H_

#include <jni.h>

namespace mauk {
namespace tesk {
namespace bench {

// The main thread's environment; null before the JVM started.
JNIEnv* BenchEnv();

// A global reference to the named benchmark class (loading it, and with it the deliverable,
// on first use); null after describing the error when it cannot be loaded.
jclass BenchClass(const char* binary_name);

// Calls a static method of `()J` on `type`; -1 after describing a Java exception.
jlong CallStaticLong(jclass type, const char* method);

}  // namespace bench
}  // namespace tesk
}  // namespace mauk

#endif  // CAMERA_GRAPH_BENCH_EMBEDDED_JVM_H_
