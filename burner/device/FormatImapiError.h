#pragma once

#include <cstdint>
#include <string>

// The text of the box shown for a code that neither message table knows (OK button only).
constexpr const char* kUnknownErrorCodeText = "Unknown Error Code";

// Shows the kUnknownErrorCodeText box for FormatImapiError and returns when it was closed. The
// window installs one that shows the box on its own thread; without one nothing is shown.
class IUnknownErrorCodeBox
{
public:
    virtual ~IUnknownErrorCodeBox() = default;
    virtual void ShowUnknownErrorCode() = 0;
};
void SetUnknownErrorCodeBox(IUnknownErrorCodeBox* box);

// One line for the user: `prefix`, ": ", then the recording service's or the image builder's
// text for `code`. A code neither knows shows the "Unknown Error Code" box and leaves the text
// after ": " empty.
std::string FormatImapiError(const std::string& prefix, int32_t code);
