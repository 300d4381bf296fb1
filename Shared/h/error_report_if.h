#pragma once

#include <string>

// Sink of messages for the user.
class CErrorReportIF {
public:
  virtual ~CErrorReportIF() = default;
  virtual void PostUserMessage(std::wstring message) = 0;
};
