// Log lines of the factory test programs: the Android log under one tag, each message
// starting with the writing function's name, as the programs' format strings expect
// ("%s: ..." with the function's name first). Callable from any thread.
#ifndef FACTORY_TEST_COMMON_FACTORY_LOG_H_
#define FACTORY_TEST_COMMON_FACTORY_LOG_H_

#include "android/log.h"

#define FACTORY_LOG_TAG "FACTORY"
#define WIFI_LOG_TAG "WifiHW"

#define FT_LOG(prio, tag, fmt, ...) \
  __android_log_print(prio, tag, fmt, __func__, ##__VA_ARGS__)

#define LOGD(fmt, ...) FT_LOG(ANDROID_LOG_DEBUG, FACTORY_LOG_TAG, fmt, ##__VA_ARGS__)
#define LOGI(fmt, ...) FT_LOG(ANDROID_LOG_INFO, FACTORY_LOG_TAG, fmt, ##__VA_ARGS__)
#define LOGE(fmt, ...) FT_LOG(ANDROID_LOG_ERROR, FACTORY_LOG_TAG, fmt, ##__VA_ARGS__)

#endif  // FACTORY_TEST_COMMON_FACTORY_LOG_H_
