/*
 * Answers the engine's callbacks by passing module type changes to the controller, comparing the
 * process-wide run mode, and allocating a new XML reader on each request for one.
 */
#include "MacApp.h"

#include "ControllerRules.h"
#include "MacAssemblyXML.h"
#include "MacModuleTypeXML.h"
#include "MyController.h"

void MacApp::ChangeModuleType() {
  _controller.changeModuleType();
}

bool MacApp::IsManufacturingMode() const {
  return sUserRunMode == kRunModeManufacturing;
}

bool MacApp::IsDevelopmentMode() const {
  return sUserRunMode == kRunModeDevelopment;
}

CModuleTypeXMLIF* MacApp::GetModuleTypeXMLObject() const {
  return new MacModuleTypeXML(_controller.resourcePath());
}

CAssembliesXMLIF* MacApp::GetAssembliesXMLObject() const {
  return new MacAssembliesXML();
}
