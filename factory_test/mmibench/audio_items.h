// The main loopback and receiver items of mmibench and the audio test channel: a named pipe
// to which text commands for the platform's audio service are written. The item functions
// (items.h) run on the main thread; SendAudioTestCmd from any thread.
#ifndef FACTORY_TEST_MMIBENCH_AUDIO_ITEMS_H_
#define FACTORY_TEST_MMIBENCH_AUDIO_ITEMS_H_

constexpr const char* kAudioPipe = "/dev/pipe/mmi.audio.ctrl";
constexpr const char* kAudioPipeFallback = "/data/local/media/mmi.audio.ctrl";
constexpr const char* kReceiverSample = "/system/media/engtest_sample.pcm";

// Writes `length` bytes of `data` to the audio test channel: the bytes written (the last
// write's result when none was), or -1 when `data` is null or no channel opens. A full pipe
// is retried for at most 1 s.
int SendAudioTestCmd(const char* data, int length);

#endif  // FACTORY_TEST_MMIBENCH_AUDIO_ITEMS_H_
