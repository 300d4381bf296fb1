#pragma once

#include "app_if.h"
#include "error_report_if.h"

class MyController;

// The engine's callbacks into the application. They run on the thread that
// drives the engine at that moment.
class MacApp : public CAppIF {
public:
  explicit MacApp(MyController& controller);
  ~MacApp() override = default;
  MacApp(const MacApp&) = delete;
  MacApp& operator=(const MacApp&) = delete;

  void ChangeModuleType() override;
  void NewConnection() override {}
  void DisConnection() override {}
  bool IsManufacturingMode() const override;
  bool IsDevelopmentMode() const override;
  CModuleTypeXMLIF* GetModuleTypeXMLObject() const override;
  CAssembliesXMLIF* GetAssembliesXMLObject() const override;

private:
  MyController& _controller;
};

// Messages for the user from the engine; the engine never sends any.
class MacError : public CErrorReportIF {
public:
  explicit MacError(MyController& controller);
  ~MacError() override = default;
  MacError(const MacError&) = delete;
  MacError& operator=(const MacError&) = delete;

  void PostUserMessage(std::wstring message) override;

private:
  MyController& _controller;
};
