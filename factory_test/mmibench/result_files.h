// The two verdict images of mmibench, "/productinfo/PCBAtest.txt" (board) and
// "/productinfo/wholephonetest.txt" (whole phone): 64 records of 4 bytes {stage, case id,
// supported, verdict}; byte 255 (the verdict byte of record 63) is the overall verdict.
//
// Threads: save_result and the images from the main thread only; read_bin and write_bin
// hold the file mutex around each file transfer.
#ifndef FACTORY_TEST_MMIBENCH_RESULT_FILES_H_
#define FACTORY_TEST_MMIBENCH_RESULT_FILES_H_

#include <cstdint>

constexpr int kImageBytes = 256;
constexpr const char* kPcbaResultFile = "/productinfo/PCBAtest.txt";
constexpr const char* kPhoneResultFile = "/productinfo/wholephonetest.txt";

// Verdicts of a record and of a test item.
constexpr uint8_t RL_NA = 0;    // not tested
constexpr uint8_t RL_PASS = 1;
constexpr uint8_t RL_FAIL = 2;
constexpr uint8_t RL_NS = 3;

extern uint8_t pcba_bin[kImageBytes];
extern uint8_t phone_bin[kImageBytes];
// 1 while board results are taken (pcba_bin is current), 0 for the whole phone.
extern uint8_t pcba_phone;

// True for the proposed items' case ids, which never count for an overall verdict.
bool is_proposed_case(int case_id);
// Stores a verdict of 1 or 2 in the current image (and in pcba_bin for a proposed item).
void save_result(uint8_t case_id, uint8_t verdict);
// Computes the current image's overall verdict into byte 255: 2 on the first counted FAIL,
// 1 when every counted case passed; unchanged otherwise, and when no case is counted.
void update_overall_verdict(uint8_t* image);
// Writes the current image to `path` (which must exist) after updating its verdict.
void write_bin(const char* path);
// Reads both files into both images.
void read_bin();
// Creates the files that do not exist yet.
void test_result_mkdir();

#endif  // FACTORY_TEST_MMIBENCH_RESULT_FILES_H_
