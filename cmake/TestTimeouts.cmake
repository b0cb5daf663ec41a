# Time limits of the tests, in seconds, by label: about five times the longest run of any
# test of that label in the default preset (at least 60 s, in steps of 30 s), measured with
# `ctest --preset default -j 12` on a loaded 15-core machine, so a test that hangs fails within
# minutes. A test with several labels gets the largest of theirs; a label not listed gets
# NATIVE_TEST_TIMEOUT_OTHER. Benchmark smoke runs set their own. Raise a label's limit when
# one of its tests legitimately grows near it.
set(NATIVE_TEST_TIMEOUT_OTHER 300)
# The sanitizer build runs its tests several times slower, the ARM emulator too.
set(NATIVE_TEST_TIMEOUT_SANITIZER_FACTOR 5)
set(NATIVE_TEST_TIMEOUT_EMULATOR_FACTOR 5)
set(NATIVE_TEST_TIMEOUT_actions_builder 60)  # longest 8.6 s
set(NATIVE_TEST_TIMEOUT_actions_i18n 60)  # longest 4.1 s
set(NATIVE_TEST_TIMEOUT_actions_proto 60)  # longest 4.2 s
set(NATIVE_TEST_TIMEOUT_actions_verticals 60)  # longest 0.1 s
set(NATIVE_TEST_TIMEOUT_app_helpers 60)  # longest 0.8 s
set(NATIVE_TEST_TIMEOUT_base 60)  # longest 0.1 s
set(NATIVE_TEST_TIMEOUT_camera_effects 60)  # longest 0.2 s
set(NATIVE_TEST_TIMEOUT_camera_graph 60)  # longest 2.2 s
set(NATIVE_TEST_TIMEOUT_camera_graph_java 60)  # longest 3.4 s
set(NATIVE_TEST_TIMEOUT_change_fetch 60)  # longest 0.5 s
set(NATIVE_TEST_TIMEOUT_client_adapter 60)  # longest 0.3 s
set(NATIVE_TEST_TIMEOUT_client_api 60)  # longest 1.6 s
set(NATIVE_TEST_TIMEOUT_cloud_store 60)  # longest 4.2 s
set(NATIVE_TEST_TIMEOUT_cloud_transfer 60)  # longest 0.3 s
set(NATIVE_TEST_TIMEOUT_commit_path 60)  # longest 1.1 s
set(NATIVE_TEST_TIMEOUT_content_io 120)  # longest 19.7 s
set(NATIVE_TEST_TIMEOUT_content_transfer 60)  # longest 0.6 s
set(NATIVE_TEST_TIMEOUT_exports 60)  # longest 3.4 s
set(NATIVE_TEST_TIMEOUT_factory_test 60)  # longest 9.6 s
set(NATIVE_TEST_TIMEOUT_filesync_adapters 60)  # longest 0.1 s
set(NATIVE_TEST_TIMEOUT_filesync_base 60)  # longest 0.1 s
set(NATIVE_TEST_TIMEOUT_filesync_cloud 60)  # longest 4.2 s
set(NATIVE_TEST_TIMEOUT_filesync_jni 60)  # longest 4.3 s
set(NATIVE_TEST_TIMEOUT_filesync_proto 60)  # longest 4.2 s
set(NATIVE_TEST_TIMEOUT_filesync_store 60)  # longest 3.6 s
set(NATIVE_TEST_TIMEOUT_filesync_sync 120)  # longest 21.4 s
set(NATIVE_TEST_TIMEOUT_fingerprint_matcher 120)  # longest 19.6 s
set(NATIVE_TEST_TIMEOUT_fingerprint_quality 120)  # longest 18.9 s
set(NATIVE_TEST_TIMEOUT_fingerprint_ta 60)  # longest 1.8 s
set(NATIVE_TEST_TIMEOUT_fpta_client 60)  # longest 0.3 s
set(NATIVE_TEST_TIMEOUT_fpta_journey 60)  # longest 1.5 s
set(NATIVE_TEST_TIMEOUT_fpta_sensor 60)  # longest 0.6 s
set(NATIVE_TEST_TIMEOUT_instruction_counts 120)  # longest 19.4 s
set(NATIVE_TEST_TIMEOUT_java 60)  # longest 5.1 s
set(NATIVE_TEST_TIMEOUT_live_list 60)  # longest 2.4 s
set(NATIVE_TEST_TIMEOUT_mmibench_items 60)  # longest 9.6 s
set(NATIVE_TEST_TIMEOUT_mmibench_screen 60)  # longest 9.6 s
set(NATIVE_TEST_TIMEOUT_motion_analysis 60)  # longest 0.6 s
set(NATIVE_TEST_TIMEOUT_motion_estimation 60)  # longest 0.9 s
set(NATIVE_TEST_TIMEOUT_motion_proto 60)  # longest 0.1 s
set(NATIVE_TEST_TIMEOUT_motion_region_flow 60)  # longest 2.2 s
set(NATIVE_TEST_TIMEOUT_motion_tracking 60)  # longest 5.4 s
set(NATIVE_TEST_TIMEOUT_motion_util 60)  # longest 0.1 s
set(NATIVE_TEST_TIMEOUT_offact_jni 60)  # longest 5.1 s
set(NATIVE_TEST_TIMEOUT_platform 60)  # longest 1.5 s
set(NATIVE_TEST_TIMEOUT_push_merge 60)  # longest 3.0 s
set(NATIVE_TEST_TIMEOUT_remotebench_pc 60)  # longest 0.2 s
set(NATIVE_TEST_TIMEOUT_source_layout 60)  # longest 0.2 s
set(NATIVE_TEST_TIMEOUT_speech 90)  # longest 16.3 s
set(NATIVE_TEST_TIMEOUT_speech_echo 60)  # longest 6.1 s
set(NATIVE_TEST_TIMEOUT_speech_endpointer 60)  # longest 11.2 s
set(NATIVE_TEST_TIMEOUT_speech_engine 60)  # longest 0.1 s
set(NATIVE_TEST_TIMEOUT_speech_frontend 60)  # longest 6.1 s
set(NATIVE_TEST_TIMEOUT_speech_hotword 60)  # longest 11.2 s
set(NATIVE_TEST_TIMEOUT_speech_inference 60)  # longest 0.1 s
set(NATIVE_TEST_TIMEOUT_speech_layers 90)  # longest 16.3 s
set(NATIVE_TEST_TIMEOUT_speech_network 60)  # longest 11.1 s
set(NATIVE_TEST_TIMEOUT_sync_end_to_end 60)  # longest 3.7 s
set(NATIVE_TEST_TIMEOUT_testing 60)  # longest 0.1 s; its planted hangs stop at their own limits
set(NATIVE_TEST_TIMEOUT_tools 60)  # longest 0.2 s
