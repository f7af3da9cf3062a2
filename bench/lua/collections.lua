-- The workloads of bench_collections.cpp for a scripting-language peer: table.sort of
-- 1,000,000 integers, and a function applied to 1,000,000 elements in a loop. Prints the
-- best time of a few rounds of each, in milliseconds, as "name ms".
local n = 1000000
local rounds = tonumber(arg and arg[1]) or 5

local function best(f)
  local b = math.huge
  for _ = 1, rounds do
    local t0 = os.clock()
    f()
    local dt = (os.clock() - t0) * 1000
    if dt < b then b = dt end
  end
  return b
end

math.randomseed(42)
local source = {}
for i = 1, n do source[i] = math.random(0, 1 << 40) end

print(string.format("sort %.3f", best(function()
  local t = table.move(source, 1, n, 1, {})
  table.sort(t)
end)))

local function twice(x) return x * 2 end
local ints = {}
for i = 1, n do ints[i] = i - 1 end
print(string.format("map %.3f", best(function()
  local r = {}
  for i = 1, n do r[i] = twice(ints[i]) end
end)))
