// The model catalogue document, embedded as bytes at build time. The build passes its location
// as VELTRIN_MODELS_SNAPSHOT_FILE and rebuilds this object when the document changes.

    .section .rodata.veltrin_models_snapshot, "a", @progbits
    .balign 16
    .globl veltrin_models_snapshot_begin
    .hidden veltrin_models_snapshot_begin
    .type veltrin_models_snapshot_begin, @object
veltrin_models_snapshot_begin:
    .incbin VELTRIN_MODELS_SNAPSHOT_FILE
    .globl veltrin_models_snapshot_end
    .hidden veltrin_models_snapshot_end
veltrin_models_snapshot_end:
    .size veltrin_models_snapshot_begin, veltrin_models_snapshot_end - veltrin_models_snapshot_begin

    .section .note.GNU-stack, "", @progbits
