// The callback adapters that carry the core's results to Java callback objects.
//
// Each adapter is a function object holding a share of the callback's global reference;
// called with a result it serializes it and calls one cached Java method on the object
// (through JavaCallScope and CallJava*, so the thread gets an environment, the local
// references of the call are freed and a Java exception is described and cleared). A
// callback object that Java passed as null is never called. Adapters may be copied and
// called on any thread.
#ifndef FILESYNC_JNI_CLIENT_JNI_CALLBACK_ADAPTERS_H_
#define FILESYNC_JNI_CLIENT_JNI_CALLBACK_ADAPTERS_H_

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "filesync/api/vasko.h"
#include "filesync/jni/client/jni/java_calls.h"
#include "filesync/jni/client/jni/jni_handle.h"
#include "filesync/store/client/common/query_page.h"

namespace vasko {

// call(int status).
void DeliverStatus(const SharedJavaRef& callback, JavaMethod method, Status status);
// call(byte[] message).
void DeliverMessage(const SharedJavaRef& callback, JavaMethod method,
                    const google::protobuf::MessageLite& message);
// call(int status, byte[] message).
void DeliverStatusAndMessage(const SharedJavaRef& callback, JavaMethod method, Status status,
                             const google::protobuf::MessageLite& message);
// call(int status, String text).
void DeliverStatusAndText(const SharedJavaRef& callback, JavaMethod method, Status status,
                          const std::string& text);
// call(long handle): Java owns the handle's object (a null object passes 0).
void DeliverHandle(const SharedJavaRef& callback, JavaMethod method,
                   std::unique_ptr<JniHandle> object);

inline std::function<void(Status)> MakeStatusAdapter(SharedJavaRef callback, JavaMethod method) {
  return [callback = std::move(callback), method](Status status) {
    DeliverStatus(callback, method, status);
  };
}

template <typename Message>
std::function<void(const Message&)> MakeMessageAdapter(SharedJavaRef callback,
                                                       JavaMethod method) {
  return [callback = std::move(callback), method](const Message& message) {
    DeliverMessage(callback, method, message);
  };
}

template <typename Message>
std::function<void(std::unique_ptr<Message>)> MakeOwnedMessageAdapter(SharedJavaRef callback,
                                                                      JavaMethod method) {
  return [callback = std::move(callback), method](std::unique_ptr<Message> message) {
    DeliverMessage(callback, method, message != nullptr ? *message : Message());
  };
}

template <typename Message>
std::function<void(Status, const Message&)> MakeStatusAndMessageAdapter(SharedJavaRef callback,
                                                                        JavaMethod method) {
  return [callback = std::move(callback), method](Status status, const Message& message) {
    DeliverStatusAndMessage(callback, method, status, message);
  };
}

inline std::function<void(Status, const std::string&)> MakeStatusAndTextAdapter(
    SharedJavaRef callback, JavaMethod method) {
  return [callback = std::move(callback), method](Status status, const std::string& text) {
    DeliverStatusAndText(callback, method, status, text);
  };
}

// Hands each page to Java as a new Quillbind__QueryPage handle sharing it.
std::function<void(std::shared_ptr<QueryPage>)> MakeQueryPageAdapter(SharedJavaRef callback,
                                                                     JavaMethod method);

// PollForChangesCallback.call(status, change count, largest change id).
Vasko::PollForChangesCallback MakePollForChangesAdapter(SharedJavaRef callback);

}  // namespace vasko

#endif  // FILESYNC_JNI_CLIENT_JNI_CALLBACK_ADAPTERS_H_
