/* The agent core and the updater, carried byte for byte inside the launcher. The build passes
   the two image paths as VELTRIN_CORE_IMAGE_FILE and VELTRIN_UPDATER_IMAGE_FILE. The bytes are
   embedded as they are, uncompressed, because the launcher compares them with the copies on disk. */

    .section .rodata.veltrin_images, "a", @progbits

    .balign 64
    .globl veltrin_core_image_begin
    .globl veltrin_core_image_end
veltrin_core_image_begin:
    .incbin VELTRIN_CORE_IMAGE_FILE
veltrin_core_image_end:

    .balign 64
    .globl veltrin_updater_image_begin
    .globl veltrin_updater_image_end
veltrin_updater_image_begin:
    .incbin VELTRIN_UPDATER_IMAGE_FILE
veltrin_updater_image_end:

    .section .note.GNU-stack, "", @progbits
