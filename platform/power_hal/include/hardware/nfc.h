// The NFC controller's hardware module ("nfc_nci") and its NCI device ("nci"), as the
// factory NFC item drives it: open with two callbacks, write NCI packets, report the end of
// the controller's initialisation, close. The module calls the callbacks on its own
// threads; they must only store what they are given.
#ifndef PLATFORM_HARDWARE_NFC_H_
#define PLATFORM_HARDWARE_NFC_H_

#include <stdint.h>

#include "hardware/hardware.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NFC_NCI_HARDWARE_MODULE_ID "nfc_nci"
#define NFC_NCI_CONTROLLER "nci"

// Events of the stack callback.
#define HAL_NFC_OPEN_CPLT_EVT 0
#define HAL_NFC_POST_INIT_CPLT_EVT 2
#define HAL_NFC_ERROR_EVT 6
#define HAL_NFC_STATUS_OK 0

typedef uint8_t nfc_event_t;
typedef uint8_t nfc_status_t;
typedef void(nfc_stack_callback_t)(nfc_event_t event, nfc_status_t event_status);
typedef void(nfc_stack_data_callback_t)(uint16_t data_len, uint8_t* p_data);

struct nfc_nci_device_t {
  struct hw_device_t common;
  int (*open)(const struct nfc_nci_device_t* device, nfc_stack_callback_t* callback,
              nfc_stack_data_callback_t* data_callback);
  int (*write)(const struct nfc_nci_device_t* device, uint16_t length, const uint8_t* data);
  // Given the controller's CORE_INIT_RSP; answers with HAL_NFC_POST_INIT_CPLT_EVT.
  int (*core_initialized)(const struct nfc_nci_device_t* device, uint8_t* core_init_response);
  int (*close)(const struct nfc_nci_device_t* device);
};

static inline int nfc_nci_open(const struct hw_module_t* module, struct nfc_nci_device_t** device) {
  if (module->methods == NULL || module->methods->open == NULL) return -1;
  return module->methods->open(module, NFC_NCI_CONTROLLER, (void**)device);
}

static inline int nfc_nci_close(struct nfc_nci_device_t* device) {
  return device->common.close(&device->common);
}

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_HARDWARE_NFC_H_
