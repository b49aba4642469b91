// Geometry transformation engine. Inert until built: commands do nothing and
// register moves store and return the words unchanged.
#include "core/gte.h"

void gte_execute(CPUState *, u32) {}
u32 gte_read_data(const CPUState *ctx, u32 reg) { return ctx->cop2_data[reg & 31]; }
u32 gte_read_ctrl(const CPUState *ctx, u32 reg) { return ctx->cop2_ctrl[reg & 31]; }
void gte_write_data(CPUState *ctx, u32 reg, u32 value) { ctx->cop2_data[reg & 31] = value; }
void gte_write_ctrl(CPUState *ctx, u32 reg, u32 value) { ctx->cop2_ctrl[reg & 31] = value; }
void gte_precision_store_word(u32, u32) {}

void gte_precision_invalidate_word(u32) {}
