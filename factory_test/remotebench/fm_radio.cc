#include "factory_test/remotebench/fm_radio.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "android_platform/clock.h"
#include "android_platform/devices.h"
#include "factory_test/remotebench/audio.h"
#include "factory_test/remotebench/rb_log.h"

namespace remotebench {
namespace {

// FM audio commands go out as 100-byte blocks: the text, then zero bytes.
void SendFmAudio(const char* text) {
  char block[100] = {};
  std::strncpy(block, text, sizeof(block) - 1);
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "write:%s", block);
  SendAudioTestCmd(block, sizeof(block));
}

void PutFrequency32(uint8_t* block, int freq) {
  const int32_t value = freq;
  std::memcpy(block + 4, &value, sizeof(value));
}

int32_t Read32(const uint8_t* bytes) {
  int32_t value;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

}  // namespace

FmRadio::~FmRadio() {
  if (fd_ >= 0) android_platform::DeviceClose(fd_);
}

int FmRadio::Request(unsigned long request, uint8_t* block) {
  return android_platform::DeviceIoctl(fd_, request, block);
}

int FmRadio::Radio_Open(int freq) {
  // A radio left open by an earlier request (a failed SKD test, or payload 1 twice) is closed
  // first, so each open holds one descriptor.
  if (fd_ >= 0) android_platform::DeviceClose(fd_);
  fd_ = android_platform::DeviceOpen(kFmDevice, O_RDWR);
  if (fd_ < 0) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): open err! fd = %d\n", __func__, fd_);
    return -1;
  }
  if (freq < kFmLowest || freq > kFmHighest) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): invalid freq! freq = %d\n", __func__, freq);
    return -1;
  }
  uint8_t block[8] = {};
  PutFrequency32(block, freq);
  int ret = Request(kFmPowerUp, block);
  if (ret != 0) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): power up err! ret = %d\n", __func__, ret);
    return ret;
  }
  SendFmAudio("test_stream_route=4");
  return 0;
}

int FmRadio::Radio_Tune(int freq) {
  uint8_t block[8] = {};
  PutFrequency32(block, freq);
  int ret = fd_ < 0 ? -1 : Request(kFmTune, block);
  if (ret != 0) rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): tune err! freq = %d, ret = %d\n", __func__, freq, ret);
  return ret;
}

int FmRadio::Radio_Play(int freq) {
  int ret = Radio_Tune(freq);
  if (ret != 0) return ret;
  SendFmAudio("handleFm=1");
  android_platform::SleepMs(100);
  SendFmAudio("connect=16777216;FM_Volume=11;test_out_stream_route=4");
  return 0;
}

int FmRadio::Radio_Seek(int* freq) {
  uint8_t block[8] = {};
  block[4] = 1;  // upwards
  const uint16_t start = static_cast<uint16_t>(*freq);
  std::memcpy(block + 6, &start, sizeof(start));
  int ret = fd_ < 0 ? -1 : Request(kFmSeek, block);
  if (ret != 0) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): tune err! freq = %d, ret = %d\n", __func__, *freq, ret);
    return ret;
  }
  uint16_t found;
  std::memcpy(&found, block + 6, sizeof(found));
  *freq = found;
  return 0;
}

int FmRadio::Radio_CheckStatus(uint8_t* status, int* freq, int* rssi) {
  if (fd_ < 0) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): open err! fd = %d\n", __func__, fd_);
    return -1;
  }
  uint8_t block[12] = {};
  int ret = Request(kFmGetStatus, block);
  if (ret != 0) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): get status err! ret = %d\n", __func__, ret);
    return ret;
  }
  *status = block[0];
  *rssi = Read32(block + 4);
  *freq = Read32(block + 8);
  return 0;
}

int FmRadio::Radio_GetRssi(int* value) {
  if (fd_ < 0) return -1;
  uint8_t block[4];
  std::memcpy(block, value, sizeof(block));
  int ret = Request(kFmGetRssi, block);
  if (ret != 0) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): get rssi err! ret = %d\n", __func__, ret);
    return ret;
  }
  *value = Read32(block);
  return 0;
}

int FmRadio::Radio_Close() {
  SendFmAudio("handleFm=0");
  uint8_t block[4] = {};
  int ret = fd_ < 0 ? -1 : Request(kFmPowerDown, block);
  if (ret != 0) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): power down err! ret = %d\n", __func__, ret);
    return ret;
  }
  ret = android_platform::DeviceClose(fd_);
  if (ret != 0) rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): close err! ret = %d\n", __func__, ret);
  fd_ = -1;  // the number may be reused by the next open: never use it again
  return 0;
}

int FmRadio::Radio_Seek_Channels(uint8_t* status, int* freq, int* rssi) {
  int f = *freq;
  int count = 0;
  int last_freq = f;
  int last_rssi = *rssi;
  // A seek that keeps failing moves the start up by one; the scan ends at the band's top.
  while (f != 0 && f <= kFmHighest) {
    int next = f + 1;
    int ret = Radio_Seek(&next);
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "seek channels, ret: %d, current freq: %d, last freq: %d\n", ret, next, f);
    if (ret != 0 || next <= f) {
      rb_log(ANDROID_LOG_DEBUG, kLoopTag, "seek channels stop: [%d]\n", count);
      if (next > f) {
        f = next;
        continue;
      }
      break;
    }
    uint8_t st = 0;
    int reported = 0;
    int level = 0;
    Radio_Tune(next);
    if (Radio_CheckStatus(&st, &reported, &level) != 0) {
      f = next;
      continue;
    }
    ++count;
    last_freq = reported;
    last_rssi = level;
    if (level <= kFmReceivedRssi) {
      rb_log(ANDROID_LOG_DEBUG, kLoopTag, "seek channels success: [%d]: freq:%d rssi:%d\n", count, reported, level);
      *status = 0;
      break;
    }
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "Num++: [%d]: freq:%d rssi:%d\n", count, reported, level);
    if (reported <= f) break;
    f = reported;
  }
  *freq = last_freq;
  *rssi = last_rssi;
  if (count > 0 && last_rssi < kFmReceivedRssi + 1) return 0;
  *status = 1;
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "status: %d freq: %d rssi: %d\n", *status, *freq, *rssi);
  return -1;
}

int FmRadio::Radio_SKD_Test(uint8_t* status, int* freq, int* rssi) {
  if (Radio_Open(*freq) == 0 && Radio_Tune(*freq) == 0 && Radio_Seek_Channels(status, freq, rssi) == 0) {
    int played = Radio_Play(*freq);
    *status = 0;
    if (Radio_Close() == 0) return played;
  }
  *status = 1;
  return -1;
}

int testFM(FmRadio& radio, SkdResults& results, const uint8_t* payload, int len, uint8_t* rsp, int rsp_size) {
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "[ %s ++ ]\n", __func__);
  int result = 0;
  if (len < 1) {
    result = -1;
  } else if (payload[0] == 0x20) {
    uint8_t status = 2;
    int freq = kFmLowest;
    int rssi = 0;
    result = radio.Radio_SKD_Test(&status, &freq, &rssi) == 0 ? 0 : -1;
    rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "status = %d, freq = %d, rssi = %d\n\n", status, freq, rssi);
    results.SetFm(status, static_cast<uint16_t>(freq), static_cast<uint32_t>(rssi));
  } else if (payload[0] == 2) {
    result = radio.Radio_Close() == 0 ? 0 : -1;
  } else if (payload[0] == 1) {
    if (len < 4 || rsp_size < 4) {
      result = -1;
    } else {
      const int freq = payload[1] << 16 | payload[2] << 8 | payload[3];
      int rssi = 0;
      if (radio.Radio_Open(freq) != 0 || radio.Radio_Play(freq) != 0 || radio.Radio_GetRssi(&rssi) != 0) {
        rb_log(ANDROID_LOG_ERROR, kHandlerTag, "Radio_Open or Radio_Play the fm open failll!!!\n\n");
        result = -1;
      } else {
        const uint32_t value = static_cast<uint32_t>(rssi);
        rsp[0] = static_cast<uint8_t>(value >> 24);
        rsp[1] = static_cast<uint8_t>(value >> 16);
        rsp[2] = static_cast<uint8_t>(value >> 8);
        rsp[3] = static_cast<uint8_t>(value);
        rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "-----------rsp[0] = %d rsp[1] = %d rsp[2]= %d rsp[3] = %d  \n\n", rsp[0],
               rsp[1], rsp[2], rsp[3]);
        result = 4;
      }
    }
  }
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "[ %s -- ]\n", __func__);
  return result;
}

}  // namespace remotebench
