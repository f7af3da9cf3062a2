// A variable and the running instances that wait on it: the model keeps both sides, the
// run time defines the order and the instance's side, which read the instances.
#pragma once

class CorvTimer;
class var_management;

// Syntactic priority, then creation number; a null second operand is greater than anything.
struct cllbck_compare {
    bool operator()(const CorvTimer* a, const CorvTimer* b) const;
};

// The instance keeps the variables it waits on as the variable keeps the instance, so that
// whichever goes first leaves the other nothing dangling.
void note_waited_var(CorvTimer* exe, var_management* var, bool waits);
