-- The workloads of bench_evaluator.cpp for a scripting-language peer. Runs the one named
-- by the first argument once and prints "name ms" (for "add": nanoseconds per addition).
local which = arg and arg[1] or "fib"
local fib_argument, loop_count, tab_count = 27, 10000000, 1000000

local function fib(n)
  if n < 2 then return n else return fib(n - 1) + fib(n - 2) end
end

local function fibr(n)
  if n < 2 then
    return n
  end
  return fibr(n - 1) + fibr(n - 2)
end

local function sum_locals()
  local s, k = 0, 1
  while not (k > loop_count) do
    s = s + k
    k = k + 1
  end
  return s
end

s, k = 0, 0
local function sum_globals()
  s, k = 0, 1
  while not (k > loop_count) do
    s = s + k
    k = k + 1
  end
  return s
end

local function tab_build_sum()
  local t, s, k = {}, 0, 0
  while not (k >= tab_count) do
    t[k] = k
    k = k + 1
  end
  k = 0
  while not (k >= tab_count) do
    s = s + t[k]
    k = k + 1
  end
  return s
end

local function timed(f, ...)
  local t0 = os.clock()
  local r = f(...)
  return (os.clock() - t0) * 1000, r
end

local work = {
  fib = function() return timed(fib, fib_argument) end,
  fib_return = function() return timed(fibr, fib_argument) end,
  sum_locals = function() return timed(sum_locals) end,
  sum_globals = function() return timed(sum_globals) end,
  tab = function() return timed(tab_build_sum) end,
  add = function()
    local n = 100000000
    local ms, x = timed(function()
      local a, b, x = 20, 22, 0
      for _ = 1, n do x = a + b end
      return x
    end)
    return ms * 1e6 / n, x
  end,
}

local ms = work[which]()
print(string.format("%s %.3f", which, ms))
