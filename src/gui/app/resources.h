#pragma once

// Registers the embedded images; the widgets library is static, so the
// resource object is only linked in when something calls this.
void initTallowmereResources();
