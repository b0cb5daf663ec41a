// The test items and pretests of mmibench, as the menu tables name them. Each item draws
// its own screen, stores its verdict with save_result and returns it: 1 PASS, 2 FAIL,
// 0 not tested; 4 and 5 stop an automatic run. Every item runs on the main thread.
//
// Items whose code lands later are declared here already, exactly as they will be; until
// then only the tests link doubles of them (testing/).
#ifndef FACTORY_TEST_MMIBENCH_ITEMS_H_
#define FACTORY_TEST_MMIBENCH_ITEMS_H_

// Display, touch and keys.
int test_lcd_start();
int test_tp_start();
int test_multi_touch_start();
int test_key_start();
// Vibrator, backlight and flashlight.
int test_vb_bl_start();
int test_flashlight_start();
// Cameras.
int test_fcamera_start();
int test_facamera_start();
int test_bcamera_start();
int test_acamera_start();
// Audio.
int test_mainloopback_start();
int test_receiver_start();
int test_headset_start();
int test_soundtrigger_start();
int test_fm_start();
// Power, storage and clock.
int test_charge_start();
int test_sdcard_start();
int test_emmc_start();
int test_rtc_start();
int test_otg_start();
// Radio.
int test_sim_start();
int test_tel_start();
int test_bt_start();
int test_wifi_start();
int test_gps_start();
int test_nfc_start();
// Sensors and their calibration.
int test_lsensor_start();
int test_gsensor_start();
int test_asensor_start();
int test_psensor_start();
int cali_gsensor_start();
int cali_asensor_start();
int cali_msensor_start();
int cali_prosensor_start();
int cali_auto_prosensor_start();
int test_fingersor_start();
// Phone information.
int test_cali_info();
int test_version_show();
int test_phone_info_show();
// Pretests of the parallel items of the automatic runs.
int test_sdcard_pretest();
int test_sim_pretest();
int test_wifi_pretest();
int test_bt_pretest();
int test_gps_pretest();

// GPS and Bluetooth work of the automatic runs' pretest threads: 0 on success.
int gpsOpen();
int gpsClose();
int eng_bt_scan_start();

// The multi-touch driver probe of an input device: 4 type A, 5 type B, 6 when the device
// lacks ABS_MT_POSITION_X or ABS_MT_POSITION_Y.
int check_driver_type(int fd);

#endif  // FACTORY_TEST_MMIBENCH_ITEMS_H_
