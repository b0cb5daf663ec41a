// Names of the int16 fixed-point build of KISS FFT. Debian's float build defines the same
// kiss_* names, so this build's are renamed: its sources are compiled with this header
// forced in, and only fft_int16.cc includes the library's headers after it.
#ifndef SPEECH_FRONTEND_KISS_FFT_INT16_NAMES_H_
#define SPEECH_FRONTEND_KISS_FFT_INT16_NAMES_H_

#define FIXED_POINT 16
#define kiss_fft_alloc voxlet_kiss_fft_i16_alloc
#define kiss_fft voxlet_kiss_fft_i16
#define kiss_fft_stride voxlet_kiss_fft_i16_stride
#define kiss_fft_cleanup voxlet_kiss_fft_i16_cleanup
#define kiss_fft_next_fast_size voxlet_kiss_fft_i16_next_fast_size
#define kiss_fftr_alloc voxlet_kiss_fftr_i16_alloc
#define kiss_fftr voxlet_kiss_fftr_i16
#define kiss_fftri voxlet_kiss_fftri_i16
#define kf_work voxlet_kf_i16_work
#define kf_factor voxlet_kf_i16_factor

#endif  // SPEECH_FRONTEND_KISS_FFT_INT16_NAMES_H_
