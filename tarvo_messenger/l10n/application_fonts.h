#pragma once

namespace tarvo {

// Registers the fonts shipped inside the program and maps the packaged family
// names that the themes use onto them. Call once after the QApplication exists.
void registerApplicationFonts();

}  // namespace tarvo
