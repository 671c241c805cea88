// Zelvarin's own minimal stand-in for the Source engine API: interface
// factories.
//
// A module (the engine, the game library, a plug-in) hands out its
// interfaces by version name through a factory function. A plug-in library
// exports one factory, CreateInterface, through which the engine finds the
// plug-in object; the engine passes its own factories to the plug-in's Load.
#pragma once

// Return codes of a factory.
enum { IFACE_OK = 0, IFACE_FAILED = 1 };

// Finds an interface by version name; null when the module does not have it.
// returnCode, when given, receives IFACE_OK or IFACE_FAILED.
typedef void* (*CreateInterfaceFn)(const char* name, int* returnCode);
typedef void* (*InstantiateInterfaceFn)();

// One interface a module offers through its CreateInterface. Registrations
// are static objects of the module; each module has its own list.
class InterfaceReg {
 public:
  InterfaceReg(InstantiateInterfaceFn create, const char* name);

  InstantiateInterfaceFn m_CreateFn;
  const char* m_pName;
  InterfaceReg* m_pNext;

  // The head of this module's list.
  static InterfaceReg*& Head();
};

// Looks an interface up in this module's list (what CreateInterface does).
void* CreateInterfaceInternal(const char* name, int* returnCode);

// Offers one global object under a version name.
#define EXPOSE_SINGLE_INTERFACE_GLOBALVAR(className, interfaceName, versionName, globalVarName) \
  static void* __Create##className##interfaceName##_interface() {                              \
    return static_cast<interfaceName*>(&globalVarName);                                        \
  }                                                                                            \
  static InterfaceReg __g_Create##className##interfaceName##_reg(                              \
      __Create##className##interfaceName##_interface, versionName)
