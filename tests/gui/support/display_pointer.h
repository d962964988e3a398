#pragma once
// Pointer input through the display server itself (the X test extension), for behaviour that
// depends on what the server knows: which window the pointer is over and which buttons are down.
// Events made up inside GTK (see pointer.h) leave the server's state untouched.

namespace veltrin::testing {

// Moves the pointer to a point of the screen.
void move_pointer_to(int x_root, int y_root);

// Presses or releases the primary button where the pointer is.
void press_primary_button();
void release_primary_button();

// Presses and releases the primary button in one go, as a touchpad tap does: the server has both
// before the launcher reads either.
void tap_primary_button();

}  // namespace veltrin::testing
