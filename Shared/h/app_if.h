#pragma once

class CAssembliesXMLIF;
class CModuleTypeXMLIF;

// The application's callbacks, as the engine calls them.
class CAppIF {
public:
  virtual ~CAppIF() = default;

  // The engine has changed to a module type that the registry lists: the
  // application replaces its configuration block and registers the new one.
  virtual void ChangeModuleType() = 0;
  virtual void NewConnection() = 0;
  virtual void DisConnection() = 0;
  virtual bool IsManufacturingMode() const = 0;
  virtual bool IsDevelopmentMode() const = 0;
  // New readers, owned and deleted by the caller; null skips the load.
  virtual CModuleTypeXMLIF* GetModuleTypeXMLObject() const = 0;
  virtual CAssembliesXMLIF* GetAssembliesXMLObject() const = 0;
};
