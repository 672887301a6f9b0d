#include "setup/setup_mode.h"

#include "core/product.h"
#include "platform/ui.h"

namespace kalmera {

// Installation comes with a later build; until then say so instead of doing nothing.
void setupMode() {
    ui::messageBox("L'installazione non è disponibile in questa versione di prova.", product::displayName,
                   ui::iconError);
}

} // namespace kalmera
