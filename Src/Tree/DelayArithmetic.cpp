// Delays summed and subtracted by the static passes of the action tree: a delay not known
// before run time becomes the operator expression that computes it, made here so that the
// durations themselves need no operator node.
#include "Base/Error.h"
#include "Exp/Expressions/OperatorExpression.h"
#include "Exp/Values/Values.h"
#include "Tree/duration.h"

namespace {

Expression* binary(e_binop op, Expression* lhs, Expression* rhs) {
    return new BinaryExpression(noloc, op, lhs, rhs);
}

} // namespace

void CorvDuration::incr_delay(const CorvDuration& d) {
    if (unit != d.unit) {
        CORVALA_ERROR("Cannot sum two delays with different types: %s and %s",
                      print_to_string(*this).c_str(), print_to_string(d).c_str());
        return;
    }
    if (!expression && !d.expression) {
        number += d.number;
    } else if (!expression) {
        expression = binary(BINOP_PLUS, new FloatValue(number), d.expression->clone());
        number = 0.0;
    } else if (!d.expression) {
        expression = binary(BINOP_PLUS, expression, new FloatValue(d.eval()));
    } else {
        expression = binary(BINOP_PLUS, expression, d.expression->clone());
    }
}

CorvDuration& CorvDuration::operator-=(const CorvDuration& d) {
    if (unit != d.unit) {
        CORVALA_ERROR("Unable to manage date-delay with mixing relative and absolute delay");
        return *this;
    }
    if (!expression && !d.expression) {
        number -= d.eval();
        return *this;
    }
    Expression* lhs = expression ? expression : new FloatValue(number);
    Expression* rhs = d.expression ? d.expression->clone() : new FloatValue(d.number);
    expression = binary(BINOP_MINUS, lhs, rhs);
    number = 0.0;
    return *this;
}
