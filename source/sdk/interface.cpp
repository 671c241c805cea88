/*
 * Each InterfaceReg pushes itself onto its module's list when constructed. CreateInterfaceInternal
 * searches newest first and returns the factory result of the first exact name match; with no
 * match or a null name it returns null and sets IFACE_FAILED.
 */
#include "interface.h"

#include <cstring>

InterfaceReg::InterfaceReg(InstantiateInterfaceFn create, const char* name)
    : m_CreateFn(create), m_pName(name), m_pNext(Head()) {
  Head() = this;
}

InterfaceReg*& InterfaceReg::Head() {
  static InterfaceReg* head = nullptr;
  return head;
}

void* CreateInterfaceInternal(const char* name, int* returnCode) {
  for (InterfaceReg* reg = InterfaceReg::Head(); reg != nullptr && name != nullptr; reg = reg->m_pNext) {
    if (std::strcmp(reg->m_pName, name) == 0) {
      if (returnCode != nullptr) *returnCode = IFACE_OK;
      return reg->m_CreateFn();
    }
  }
  if (returnCode != nullptr) *returnCode = IFACE_FAILED;
  return nullptr;
}
