// The sound-card mixer as the factory test programs use it: open a card's mixer, find a
// control by name and set its value. Simulated here (android_platform/mixer_testing.h).
// Callable from any thread.
#ifndef PLATFORM_ANDROID_TINYALSA_ASOUNDLIB_H_
#define PLATFORM_ANDROID_TINYALSA_ASOUNDLIB_H_

struct mixer;
struct mixer_ctl;

// The mixer of card `card`, or null.
struct mixer* mixer_open(unsigned int card);
void mixer_close(struct mixer* mixer);
// The control named `name`, or null.
struct mixer_ctl* mixer_get_ctl_by_name(struct mixer* mixer, const char* name);
// Sets value `id` of the control: 0, or a negative error.
int mixer_ctl_set_value(struct mixer_ctl* ctl, unsigned int id, int value);

#endif  // PLATFORM_ANDROID_TINYALSA_ASOUNDLIB_H_
