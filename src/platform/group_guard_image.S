/* The group guard program (tools/group_guard), carried byte for byte inside the launcher. The
   build passes its path as VELTRIN_GROUP_GUARD_IMAGE_FILE. */

    .section .rodata.veltrin_group_guard, "a", @progbits

    .balign 64
    .globl veltrin_group_guard_image_begin
    .globl veltrin_group_guard_image_end
veltrin_group_guard_image_begin:
    .incbin VELTRIN_GROUP_GUARD_IMAGE_FILE
veltrin_group_guard_image_end:

    .section .note.GNU-stack, "", @progbits
