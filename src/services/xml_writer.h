// The service documents' writing rules: no declaration, no attributes, no line breaks, values
// written as they are (the service reads them unescaped).
#pragma once

#include <string>
#include <string_view>

namespace launchweave::services {

class XmlWriter {
 public:
  void Open(std::string_view name) { text_.append("<").append(name).append(">"); }
  void Close(std::string_view name) { text_.append("</").append(name).append(">"); }
  void Element(std::string_view name, std::string_view value) {
    Open(name);
    text_.append(value);
    Close(name);
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace launchweave::services
